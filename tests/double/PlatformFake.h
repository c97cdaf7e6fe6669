// The in-memory double of the platform layer, for the unit tests: a console
// whose input and output are texts, a clock that stands still, whole files in
// a map, and a folder tree whose entries can be made to fail.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace fake {

struct Node {
  NativeName name;
  std::uint32_t attributes = 0;
  std::vector<std::unique_ptr<Node>> children;  // in listing order
  ErrorCode openError = 0;    // opening it as a folder fails
  ErrorCode listError = 0;    // listing it fails
  ErrorCode removeError = 0;  // deleting or removing it fails
  // Its listing stops after that many children with this error, as a share
  // whose session drops does.
  ErrorCode listBreakError = 0;
  std::size_t listBreakAfter = 0;
  std::uint32_t reparseTag = 0;  // with AttributeReparsePoint: 0 or a name surrogate is a link
  bool deletionPending = false;  // another process deleted it and still holds it
  std::uint64_t id = 0;          // its file number, given by Windows listings
  // What the file system tells of it, where a test says so: the number its
  // handle reports (IdentifyFolder, and the check of an opening against its
  // listing) and the one its listing shows, of either width. Unset, a handle
  // reports the node itself (its `id` to that check) and a listing what the
  // handle reports.
  bool handleNumbered = false;
  FileId handleNumber;
  bool listingNumbered = false;
  FileId listingNumber;
  bool mountPoint = false;    // another volume is mounted on it: see AddMountPoint
  bool vanishes = false;      // someone else removes it just before the program opens or removes it
  ErrorCode readError = 0;    // reading its size, time or bytes fails
  std::string content;        // a file's bytes
  std::int64_t changeTime = 0;  // FILETIME of its last change
  int listings = 0;             // how many times the program started listing it; 0 where the file system keeps none (FAT)
  Node* parent = nullptr;
};

// Console
extern Text Output;
extern std::deque<Text> Input;  // lines still to read; then the end of input
extern bool ReadFails;          // reading fails, as a broken console would
extern bool NobodyAnswers;      // a console on a window station nobody sees
extern bool Interactive;        // output goes to a console, not to a file
extern std::size_t Columns;     // the console window's width; 0: not known
extern bool WritesFail;         // every write is refused, as by a console closed under the run
extern void (*BeforeConsoleWrite)();  // called at each write, refused or not

// Process
extern CommandLine Line;
extern Text Executable;
extern Text Documents;
extern Text SystemLogs;              // what SystemLogFolder answers; empty: none
extern std::set<Text> OtherFolders;  // folders that exist besides Documents
extern LocalTime Now;
extern int NowStepSeconds;           // each reading of the local time moves Now on by this much
extern std::int64_t NowFileTime;     // the same moment as a FILETIME
extern std::uint64_t ClockMilliseconds;  // the steady clock; each reading adds ClockStep
extern std::uint64_t ClockStep;
extern std::uint32_t AnsiPage;  // 1252 or 65001
extern int Pauses;
extern std::uint32_t Processors;  // what UsableProcessors answers

// Files: contents by path; paths that answer Busy or fail.
extern std::map<Text, std::string> Files;
extern std::map<Text, int> BusyReads;     // number of reads answered Busy (-1: always)
extern std::map<Text, int> BusyReplaces;  // the same for replacements
extern std::map<Text, std::uint64_t> ReportedSizes;  // a size the system reports, not the bytes held
extern std::set<Text> FailingReads;
extern std::set<Text> FailingWrites;
// Writing a file: every path opened for writing, in order (CreateNewFile and
// CreateReplacement); bytes a path takes before its writes fail, as a disk
// that fills; replaces that stop between their steps, the old file gone and
// the new one left under its own name. A file still unflushed is refused as
// a replacement: a power cut could leave the day's file empty.
extern std::vector<Text> OpenedForWriting;
extern std::map<Text, std::size_t> WriteRoom;
extern std::set<Text> StrandedReplaces;
// What a file's owner, group, mode, ACL and attributes stand for, as one
// text; a file made anew has none (no entry). A replacement takes the
// replaced file's, as each layer's replace does.
extern std::map<Text, std::string> Security;
extern std::set<Text> HeldLocks;          // locks another process holds
extern std::set<Text> TakenLocks;         // locks this process holds

// Folder tree
extern Text TreeBase;  // the path the root of the tree stands at
extern std::unique_ptr<Node> Tree;
extern std::vector<Text> Removals;  // "file PATH" or "folder PATH", in order, PATH as TreePaths gives it
extern bool RecordRemovals;         // off for trees too deep to keep every path
extern int RemovalCount;
extern int OpenFolders;
extern std::map<const Node*, int> OpenHandles;  // the folders open now, by node, and how many times each
// With EveryFolderReports, every open folder reports ReportedFileNumber as its number.
extern bool EveryFolderReports;
extern std::uint64_t ReportedFileNumber;
extern int OpenFolderLimit;  // past that many open folders, an opening is refused as descriptors run out; 0: none

// The sweep's workers walk the tree from several threads at once: the walk
// and entry services, the clock, the stop check and the tree helpers below
// hold this lock while they touch the tree, its counters or the clock. The
// swap seam and the stop check's hook are called without it, so that a test
// may make them wait for another thread; a hook that reads or changes the
// double's state takes it, or calls the helpers. The console, log-file and
// file in progress services are called from one thread at a time.
extern std::recursive_mutex StateLock;

// Called, the lock held, when a listing of `folder` has shown its last entry,
// so that a test may change the tree just after a folder was listed.
extern void (*AfterListing)(Node& folder);

// Starts every piece of state afresh, with an empty tree at TreeBase.
void Reset();
// Adds entries below the root; `path` is relative, its parts joined by "/".
Node& AddFolder(const std::string& path, std::uint32_t attributes = 0);
Node& AddFile(const std::string& path, std::uint32_t attributes = 0);
Node& AddBin(const std::string& path);
// A folder with a volume mounted on it, as each system shows one: Windows
// lists a reparse point, Linux a folder that refuses to be opened as one of
// this volume. Neither removes it while it is mounted.
Node& AddMountPoint(const std::string& path);
// Moves an entry into another folder, as its owner may while the sweep runs;
// it stays the same folder.
void Move(Node& node, Node& folder);
// A file holding `content`, last changed at `changeTime`.
Node& AddFileWith(const std::string& path, const std::string& content, std::int64_t changeTime = 0);
// The entry at a relative path, or null.
Node* Find(const std::string& path);
// Every path below the root, folders ending in "/", in listing order.
std::vector<std::string> TreePaths();

}  // namespace fake
