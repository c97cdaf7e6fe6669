// The run's file in progress: from its start line on, every line of the run is also
// appended at once to a file of its own beside the day's log, held for as
// long as the run lives. A run that is killed leaves its file in progress behind; the
// next run takes its lines up into the day's file they belong to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

// Documents\NAME-YYYYMMDD-PID.en-cours beside Documents\NAME-YYYYMMDD.log.
Text FileInProgressPathFor(const Text& logPath, std::uint32_t processId);
// True when `fileName` is a file in progress of the executable named `stem` (of any
// day, under its name or the one of earlier runs, NAME-YYYYMMDD-en-cours-PID.log);
// `dayFileName` is then the day's file its lines belong to.
bool IsFileInProgressOf(const Text& fileName, const Text& stem, Text& dayFileName);

struct LogContext;

// This run's file in progress.
struct FileInProgress {
  Text path;
  FileInProgressHandle handle = 0;
  bool open = false;
  bool whole = true;
};

// Creates this run's file in progress; false when it cannot be created.
bool StartFileInProgress(FileInProgress& inProgress, const Text& logPath);
Text FileInProgressPath(const FileInProgress& inProgress);
// Appends one line at once, with its place in the walk (numbers joined by
// dots, ordered as such), since workers find lines out of their order.
// After a failed append nothing more is appended, so that the file in progress never
// holds lines with a gap between them.
void AppendToFileInProgress(FileInProgress& inProgress, const std::string& place, const Text& line);
// Tells that the line at `place` did not go into the log after all.
void DropFromFileInProgress(FileInProgress& inProgress, const std::string& place);
// True while every line of the run is in the file in progress.
bool FileInProgressIsWhole(const FileInProgress& inProgress);
// Ends the file in progress once the run's lines are saved (`saved`): it is removed.
// When they are not, a file in progress that holds them all is kept for the next run
// to take up, and one that misses some is removed; true when it is kept.
bool EndFileInProgress(FileInProgress& inProgress, bool saved);

// Takes up every file in progress beside `logPath` that no live run holds: its lines
// go into the day's file they belong to, followed by a warning, and it is
// removed. Lines that the day's file already holds are not written again.
// Files in progress of other accounts are left as they are; their names are returned.
std::vector<Text> TakeUpLeftFilesInProgress(const Text& logPath);
// Warns in the run's log, once, when others may write in the log's folder,
// and of each file in progress of another account left there.
void WarnOfUntrustedFilesInProgress(LogContext& log, const Text& logPath, const std::vector<Text>& foreign);

// The lines of a file in progress's bytes, up to its last complete line, in the order
// of their places, those dropped left out. A file in progress whose lines have no
// places keeps its lines as they are.
std::vector<Text> FileInProgressLines(std::string_view bytes);
// True when the day's file (as read, its mark included) holds `lines` one
// after the other, as whole lines.
bool DayFileHolds(std::string_view dayFile, const std::vector<Text>& lines);
