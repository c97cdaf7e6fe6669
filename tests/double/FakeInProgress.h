// The in-memory double's files in progress and stop requests. A file in progress is a file of
// fake::Files; one whose path is in fake::HeldLocks belongs to a run that is
// alive, and this process's own are in fake::TakenLocks.
#pragma once

#include "double/PlatformFake.h"

namespace fake {

extern int FileInProgressRoom;       // appends that succeed before the disk is full (-1: no end)
extern int StopAfterChecks;   // StopRequested turns true after this many calls (-1: never)
extern int StopChecks;        // calls of StopRequested so far
extern bool WatchingForStop;  // WatchForStop was called
extern bool LogClosedNoticed;             // RunLogClosed was called
extern std::set<Text> FilesWhenLogClosed;  // the files there at that call
extern void (*OnStopCheck)(); // called at each StopRequested: a look between two entries
extern void (*BeforeFileInProgressWrite)();  // a look at the files in progress as a kill would leave them
extern std::set<Text> ForeignFiles;        // owned by another account
extern std::set<Text> FoldersOpenToOthers;  // where other accounts may write

// Starts the files in progress and the stop flag afresh.
void ResetFilesInProgress();

}  // namespace fake
