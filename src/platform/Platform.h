// The operating-system services binsweep relies on, as free functions.
// PlatformWindows.cpp and PlatformLinux.cpp implement them for real;
// PlatformFake.cpp is the in-memory double the unit tests link instead.
// Nothing outside src/platform/ includes a system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Text = std::u16string;
using ErrorCode = std::uint32_t;

#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
// An entry name exactly as the system lists it: UTF-16 on Windows, bytes on Linux.
using NativeName = std::basic_string<NativeChar>;

// Attribute bits of a folder entry, with their Windows values.
constexpr std::uint32_t AttributeReadOnly = 0x1;
constexpr std::uint32_t AttributeHidden = 0x2;
constexpr std::uint32_t AttributeSystem = 0x4;
constexpr std::uint32_t AttributeDirectory = 0x10;
constexpr std::uint32_t AttributeReparsePoint = 0x400;

// The Windows error codes the program tests by number.
constexpr ErrorCode ErrorFileNotFound = 2;
constexpr ErrorCode ErrorPathNotFound = 3;
constexpr ErrorCode ErrorAccessDenied = 5;

// How paths look on this system: Windows' rules (backslashes, drive letters,
// extended-length forms) or POSIX's.
extern const bool WindowsPaths;
extern const char16_t PathSeparator;
// On a case-sensitive system a path is built from a name as it was listed.
extern const bool CaseSensitiveNames;
// Whether the folder services below work from the entry's full path (Windows)
// or from the folder's handle and the entry's name alone (Linux).
extern const bool ServicesUsePaths;

// Called once, first thing: locale, limits, the raw command line.
void StartPlatform(int argc, char** argv);

// ---- Console ---------------------------------------------------------------
// Output goes out at once to a console; redirected output is held in a
// 128-byte buffer. Failures to read or write throw std::runtime_error.
void WriteConsoleText(const Text& text);
void WriteConsoleLine(const Text& text);
// Reads one line without its line end. Returns false at the end of input,
// with an empty line, and does so again on every later call.
bool ReadConsoleLine(Text& line);
// Writes out whatever output is still held.
void FinishConsole();
// Last-resort report on standard error; never throws.
void WriteErrorLine(const std::string& utf8);

// ---- Process and system ----------------------------------------------------
struct CommandLine {
  bool whole = false;        // true: `text` is the raw command line, still to split
  Text text;
  std::vector<Text> parameters;  // otherwise: parameters 1.. as the system split them
};
CommandLine ReadCommandLine();
Text ExecutablePath();
// The current user's Documents folder, or empty when the system gives none.
Text DocumentsFolder();

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime ReadLocalTime();
std::uint32_t ProcessId();
void PauseMilliseconds(int milliseconds);

// The system's message for an error code, as the system gives it.
Text SystemMessage(ErrorCode code);

// ---- Text encodings ----------------------------------------------------------
// The system's ANSI code page (65001 for UTF-8).
std::uint32_t AnsiCodePage();
// Characters the code page lacks become its default character.
std::string EncodeAnsi(const Text& text);

// ---- Whole files, for the run log ----------------------------------------------
enum class FileOutcome { Done, Absent, Busy, Failed, TooLarge };
// Reads a whole file, letting others read it meanwhile. Files of 2 GiB or more
// are TooLarge; a file held open for writing by another process is Busy.
// `bytes` keeps room for a run's lines after the content, so that adding
// them to a large file does not copy it.
FileOutcome ReadWholeFile(const Text& path, std::string& bytes);
// Writes `bytes` to `tempPath`, flushes it to the disk, then replaces `path`
// by it in one step; on failure `path` is left as it was.
FileOutcome ReplaceFileWith(const Text& tempPath, const Text& path, const std::string& bytes);
// Creates a file that must not exist yet.
FileOutcome CreateNewFile(const Text& path, const std::string& bytes);
using LockHandle = std::intptr_t;
// Takes the exclusive lock that `lockPath` stands for, without waiting.
FileOutcome TryLock(const Text& lockPath, LockHandle& lock);
void Unlock(const Text& lockPath, LockHandle lock);

// ---- Folder walk ---------------------------------------------------------------
// Every service gets both the folder's open handle with the entry's name
// (what Linux works from: no path is resolved again) and the entry's full
// path (what Windows works from, under handles that pin every folder on the way).
using FolderHandle = std::intptr_t;
constexpr FolderHandle NoFolder = -1;

// Opens the sweep's target; a link there is followed, being the administrator's choice.
ErrorCode OpenTopFolder(const Text& path, FolderHandle& folder);
// Opens entry `name` of `parent` as a folder; a link or any other reparse point is refused.
ErrorCode OpenSubFolder(FolderHandle parent, const NativeName& name, const Text& path,
                        FolderHandle& folder);
void CloseFolder(FolderHandle folder);
// Test seam, never set by the program: called between an entry's listing and
// its opening as a folder, so that a test can swap the entry for a link just
// then. Returning true makes the opening meet a link there, for systems where
// the test cannot make one.
extern bool (*BeforeSubFolderOpens)(FolderHandle parent, const NativeName& name, const Text& path);

struct ListedEntry {
  NativeName name;
  std::uint32_t attributes = 0;  // directory and reparse-point bits; hidden and
                                 // system only where the listing tells them
};
struct FolderListing {
  FolderHandle folder = NoFolder;
  std::intptr_t search = -1;
  bool foldersOnly = false;
  bool pending = false;
  bool ended = false;
  std::vector<char> chunk;  // entries read from the system, not yet returned
  std::size_t position = 0;
};
// Lists an open folder from its first entry. With `foldersOnly` the listing
// may leave out entries that are not folders.
ErrorCode StartListing(FolderHandle folder, const Text& path, bool foldersOnly,
                       FolderListing& listing);
// False when there is no further entry; an end and an error are not told apart.
bool NextEntry(FolderListing& listing, ListedEntry& entry);
void EndListing(FolderListing& listing);
// The whole attribute word of `entry`, just opened as `folder`: hidden and
// system included.
std::uint32_t FolderAttributes(FolderHandle folder, const ListedEntry& entry);

ErrorCode DeleteFileIn(FolderHandle folder, const NativeName& name, const Text& path);
ErrorCode RemoveFolderIn(FolderHandle folder, const NativeName& name, const Text& path);
// Clears the attributes that stop a removal; false when there is nothing to
// clear on this system.
bool ClearAttributesIn(FolderHandle folder, const NativeName& name, const Text& path,
                       std::uint32_t attributes);

Text NativeToText(const NativeName& name);
NativeName TextToNative(const Text& text);

// ---- The run's journal, and stopping a run ---------------------------------------
// A run appends each of its lines at once to a journal of its own, which it
// holds for as long as it lives: a journal that no live run holds is the
// account of a run that was killed, to be taken up by the next one.
using JournalHandle = std::intptr_t;
// Creates the journal at `path` with `firstBytes` in it, flushed to the disk,
// and holds it; Failed when it exists already or cannot be written (nothing
// is then left behind).
FileOutcome CreateJournal(const Text& path, const std::string& firstBytes, JournalHandle& journal);
// Appends `bytes` in one write; false when they could not all be written.
bool AppendToJournal(JournalHandle journal, const std::string& bytes);
// Takes hold of a journal that another run left and reads it: Busy while
// that run is alive, Absent when the journal went meanwhile.
FileOutcome HoldLeftJournal(const Text& path, JournalHandle& journal, std::string& bytes);
// Lets go of a held journal; with `remove` it is removed first, while still
// held, so that no other run can take it up in between.
void ReleaseJournal(const Text& path, JournalHandle journal, bool remove);
// The names of the files (not folders) in `folder`; empty when it cannot be listed.
std::vector<Text> FileNamesIn(const Text& folder);

// From this call on, a request to stop (SIGTERM, SIGINT, SIGHUP; Ctrl+C,
// Ctrl+Break, the console closed, log-off, shutdown) only raises a flag,
// which the sweep looks at between entries. On Windows the process is kept
// alive after the console is closed until the run has ended.
void WatchForStop();
bool StopRequested();

// Whether a folder listing tells hidden and system (Windows), or they are
// read from the folder once it is open (Linux).
extern const bool ListingTellsHiddenAndSystem;
