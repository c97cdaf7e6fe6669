// The operating-system services binsweep relies on, as free functions.
// The Windows*.cpp and Linux*.cpp files implement them for real;
// PlatformFake.cpp is the in-memory double the unit tests link instead.
// Nothing outside src/platform/ includes a system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The system's rules (paths, names, listings) come with the services.
#include "platform/SystemRules.h"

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

// The Windows error codes the program knows by number; the Linux layer
// gives them too.
constexpr ErrorCode ErrorFileNotFound = 2;
constexpr ErrorCode ErrorPathNotFound = 3;
constexpr ErrorCode ErrorTooManyOpenFiles = 4;
constexpr ErrorCode ErrorAccessDenied = 5;
constexpr ErrorCode ErrorNotEnoughMemory = 8;
constexpr ErrorCode ErrorWriteProtected = 19;
constexpr ErrorCode ErrorSharingViolation = 32;
constexpr ErrorCode ErrorFolderNotEmpty = 145;  // ERROR_DIR_NOT_EMPTY
constexpr ErrorCode ErrorNameTooLong = 206;     // ERROR_FILENAME_EXCED_RANGE
constexpr ErrorCode ErrorNotAFolder = 267;      // ERROR_DIRECTORY
constexpr ErrorCode ErrorDeviceIo = 1117;       // ERROR_IO_DEVICE
constexpr ErrorCode ErrorLinkRefused = 1921;    // ERROR_CANT_RESOLVE_FILENAME
// A folder that another file system (or another view of one) is mounted on:
// never entered, as a link is not.
constexpr ErrorCode ErrorMountPoint = 4395;        // ERROR_REPARSE_POINT_ENCOUNTERED
// A time the file system does not keep (FAT and exFAT give a change time of 0).
constexpr ErrorCode ErrorTimeNotKept = 50;         // ERROR_NOT_SUPPORTED
// A folder opened under a listed name whose number is not the one its listing
// gave: another folder stands there now (or the file system's numbers cannot
// be trusted), and it is not entered.
constexpr ErrorCode ErrorNotTheListedFolder = 1006;  // ERROR_FILE_INVALID

// Called once, first thing: locale, limits, the raw command line.
void StartPlatform(int argc, char** argv);

// ---- Console ---------------------------------------------------------------
// Output goes out at once to a console; redirected output is held in a
// 128-byte buffer. A console that cannot be read or written tells the
// system's code and the system's own text for it.
struct ConsoleFailure {
  ErrorCode code = 0;
  Text systemText;
};
bool PutConsoleText(const Text& text, ConsoleFailure& failure);
// The text and the system's line end.
bool PutConsoleLine(const Text& text, ConsoleFailure& failure);
enum class ConsoleRead { Line, End, ReadFailed, WriteFailed };
// Reads one line without its line end, once the output held is written. At
// the end of input the line is empty, and every later call gives the end again.
// A console that nobody can answer (a service's or a scheduled task's, with
// no one logged on) is an ended input: reading it would wait for ever.
ConsoleRead GetConsoleLine(Text& line, ConsoleFailure& failure);
// Writes out whatever output is still held.
bool FlushConsole(ConsoleFailure& failure);
// True when standard output is an interactive console, not a file or a pipe.
bool OutputIsConsole();
// The width in columns of the window that shows standard output, read anew at
// each call (the window may be resized); 0 when it is not known.
std::size_t ConsoleColumns();
// Last-resort report on standard error; never fails.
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
// Where the log goes when the account has no Documents folder: on Linux the
// package's /var/log/binsweep when it is there; otherwise empty.
Text SystemLogFolder();
// True when `path` names a folder that is there.
bool IsExistingFolder(const Text& path);

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime ReadLocalTime();
// Now as a Windows FILETIME: 100-nanosecond steps since 1 January 1601, UTC.
std::int64_t CurrentFileTime();
// The local time of a FILETIME, with the offset from UTC in force on that
// date. False when the system cannot tell it (before 1601, or past what
// it can show).
bool LocalTimeOfFileTime(std::int64_t fileTime, LocalTime& local);
// A clock for pacing, in milliseconds, that never goes back.
std::uint64_t SteadyMilliseconds();
std::uint32_t ProcessId();
void PauseMilliseconds(int milliseconds);
// How many processors this process may run on (its affinity, not the
// machine's count); at least 1.
std::uint32_t UsableProcessors();
// Makes room for `count` folders open at once, while the process still has
// one thread: where the system grows its table of open files only by waiting
// for every thread to pause, growing it later would stall a deep walk.
void ReserveOpenFolders(std::size_t count);
// How many files the process may hold open at once, as the system bounds it
// now; 0 where it sets no bound a walk could come near.
std::size_t OpenFilesAllowed();
// Holds `bytes` of the address space, used by nothing, until released: where
// the system limits it, what starts meanwhile cannot take that room. Null
// when there is no room.
void* HoldAddressSpace(std::size_t bytes);
void ReleaseAddressSpace(void* held, std::size_t bytes);

// The system's message for an error code, as the system gives it; empty
// when the system has none of its own.
Text SystemMessage(ErrorCode code);

// ---- Text encodings ----------------------------------------------------------
// The system's ANSI code page (65001 for UTF-8).
std::uint32_t AnsiCodePage();
// Characters the code page lacks become its default character.
std::string EncodeAnsi(const Text& text);

// ---- Whole files, for the run log ----------------------------------------------
// Stranded: a replace stopped between its steps, the old file gone and the
// new one still under its own name. Foreign: a file that neither the running
// account nor the administrators own.
enum class FileOutcome { Done, Absent, Busy, Failed, TooLarge, Stranded, Foreign };
// Reads a whole file, letting others read it meanwhile. Files of `sizeLimit`
// bytes or more are TooLarge; a file held open for writing by another
// process is Busy. `bytes` keeps room for a run's lines after the content,
// so that adding them to a large file does not copy it.
FileOutcome ReadWholeFile(const Text& path, std::uint64_t sizeLimit, std::string& bytes);
// The same file read in pieces, so that a large one is never held whole:
// OpenToRead has ReadWholeFile's outcomes; ReadPiece replaces `piece` by up
// to `most` bytes that follow, empty at the end, false on an error.
using ReadHandle = std::intptr_t;
FileOutcome OpenToRead(const Text& path, std::uint64_t sizeLimit, ReadHandle& file);
bool ReadPiece(ReadHandle file, std::size_t most, std::string& piece);
void CloseReadFile(ReadHandle file);
// A file's new content is written beside it and then put in its place:
// the file itself is never opened for writing.
using WriteHandle = std::intptr_t;
// Creates `tempPath` afresh and empty (a file left there goes first), to
// take `path`'s place later. On Linux it gets at once what was set on
// `path`: owner, group, mode, ACL and extended attributes, so that its
// content is never open to more people than `path`'s; an attribute the
// system refuses is left out, but owner, group, mode and ACL must be kept
// (Failed otherwise, nothing left behind). On Windows the replace keeps them.
FileOutcome CreateReplacement(const Text& tempPath, const Text& path, WriteHandle& file);
// Writes all of `bytes` after what the file holds.
bool WriteToFile(WriteHandle file, const std::string& bytes);
bool FlushToDisk(WriteHandle file);
// False when the system reports that the file may not hold all that was written.
bool CloseWrittenFile(WriteHandle file);
// Puts `tempPath`'s file in the place of `path`'s in one step, on the disk
// when it returns; where there is no file at `path` yet, the temporary file
// is renamed. Windows keeps the replaced file's security, attributes and
// streams. Busy and Failed leave both files as they were; Stranded: see
// FileOutcome.
FileOutcome PutReplacementInPlace(const Text& tempPath, const Text& path);
// Removes a file; nothing when it is not there.
void RemoveFile(const Text& path);
// Creates a file that must not exist yet.
FileOutcome CreateNewFile(const Text& path, const std::string& bytes);
using LockHandle = std::intptr_t;
// Takes the exclusive lock that `lockPath` stands for, without waiting.
FileOutcome TryLock(const Text& lockPath, LockHandle& lock);
void Unlock(const Text& lockPath, LockHandle lock);

// ---- Folder walk ---------------------------------------------------------------
// Every service works from an open folder and an entry's name as it was
// listed: no path is resolved again below the sweep's target. The walk's
// services, those below on what an entry holds, SystemMessage, the clocks
// and the stop check may be called from several threads at once, each on
// folders of its own: one FolderHandle, or one listing, is never in two
// threads' hands at once.
using FolderHandle = std::intptr_t;
constexpr FolderHandle NoFolder = -1;

// A file's number on its volume, as wide as the system gives it: 64 bits, or
// 128 where the file system has numbers that wide (ReFS's 64-bit ones need not
// be unique). Numbers of two widths are never compared: they are not the same
// number. 0 stands for none (see IsKnownFileId).
struct FileId {
  std::uint64_t low = 0;
  std::uint64_t high = 0;  // wide numbers only
  bool wide = false;
};
inline FileId NarrowFileId(std::uint64_t number) { return {number, 0, false}; }
inline FileId WideFileId(std::uint64_t low, std::uint64_t high) { return {low, high, true}; }
inline bool operator==(const FileId& a, const FileId& b) {
  return a.wide == b.wide && a.low == b.low && a.high == b.high;
}
inline bool operator!=(const FileId& a, const FileId& b) { return !(a == b); }

// The sweep's target as the system's full path: the current folder and drive
// applied, "." and ".." components and trailing dots resolved by the
// system's own path rules. Elsewhere, and for a path already in its
// extended-length form, the path as it is.
Text FullTargetPath(const Text& typed);
// Opens the sweep's target; a link there is followed, being the administrator's choice.
ErrorCode OpenTopFolder(const Text& path, FolderHandle& folder);
// Opens entry `name` of `parent` as a folder; a link is refused, a mount
// point with ErrorMountPoint. With the
// `listedId` its listing gave, an entry that is no longer the one listed is
// refused too (ErrorNotTheListedFolder), where both numbers are known and of
// one width.
ErrorCode OpenSubFolder(FolderHandle parent, const NativeName& name, FolderHandle& folder,
                        FileId listedId = FileId());
void CloseFolder(FolderHandle folder);

// What tells one folder from every other for the length of a run: the
// volume and the file's number on it, 128 bits wide where the system gives it.
struct FolderIdentity {
  std::uint64_t volume = 0;
  FileId file;
};
inline bool operator==(const FolderIdentity& a, const FolderIdentity& b) {
  return a.volume == b.volume && a.file == b.file;
}
// False when the system cannot tell the open folder's identity.
bool IdentifyFolder(FolderHandle folder, FolderIdentity& identity);
// `same`: entry `name` of `parent`, not followed if it is a link, is still the
// folder of `identity` (as IdentifyFolder gave it); false once that folder was
// moved or renamed away from there. A `folder` that someone else removed
// meanwhile (another sweep, say: it was empty then) has not moved: `same`.
// Windows holds a walked folder without delete sharing, so it cannot move.
ErrorCode StillListedAs(FolderHandle parent, const NativeName& name, FolderHandle folder,
                        const FolderIdentity& identity, bool& same);
// Test seam, never set by the program: called between an entry's listing and
// its opening as a folder, so that a test can swap the entry for a link just
// then. Returning true makes the opening meet a link there, for systems where
// the test cannot make one.
extern bool (*BeforeSubFolderOpens)(FolderHandle parent, const NativeName& name);

struct ListedEntry {
  NativeName name;
  std::uint32_t attributes = 0;  // directory and reparse-point bits; hidden and
                                 // system only where the listing tells them.
                                 // The reparse-point bit marks a link, nothing else.
  FileId id;                     // the entry's file number, none where the listing gives none
  std::uint64_t size = 0;        // a file's size, where the listing tells it
};
// The state of one listing; each layer defines its own.
struct FolderListing;
// Lists an open folder from its first entry. With `foldersOnly` the listing
// may leave out entries that are not folders. On success `listing` must be
// handed to EndListing.
ErrorCode StartListing(FolderHandle folder, bool foldersOnly, FolderListing*& listing);
// False when there is no further entry: at the listing's end, or when it
// failed part-way (ListingError tells which).
bool NextEntry(FolderListing* listing, ListedEntry& entry);
// After NextEntry returned false: 0 at the end, else the error that cut the listing short.
ErrorCode ListingError(const FolderListing* listing);
// Ends the listing and frees it; null is allowed.
void EndListing(FolderListing* listing);
// The whole attribute word of `entry`, just opened as `folder`: hidden and
// system included.
std::uint32_t FolderAttributes(FolderHandle folder, const ListedEntry& entry);

// An entry already on its way out (its deletion pending) counts as gone:
// ErrorFileNotFound, ErrorPathNotFound for a folder. A mount point is never
// removed: ErrorMountPoint.
ErrorCode DeleteFileIn(FolderHandle folder, const NativeName& name);
ErrorCode RemoveFolderIn(FolderHandle folder, const NativeName& name);

// ---- What an entry holds, for runs that choose what to remove --------------------
// The size of file entry `entry` of `folder`; a link's own, never its target's.
ErrorCode FileSizeIn(FolderHandle folder, const ListedEntry& entry, std::uint64_t& size);
// When entry `name` of `folder` itself last changed (its move into a bin
// changes it), as a FILETIME; a link's own time, never its target's.
// ErrorTimeNotKept where the file system keeps no such time.
ErrorCode ChangeTimeIn(FolderHandle folder, const NativeName& name, std::int64_t& fileTime);
// The first `limit` bytes (or fewer) of file `name` of `folder`; anything
// but a regular file (a link, a device, a pipe) is refused unread.
ErrorCode ReadFileStartIn(FolderHandle folder, const NativeName& name, std::size_t limit, std::string& bytes);

Text NativeToText(const NativeName& name);
NativeName TextToNative(const Text& text);

// ---- The run's file in progress, and stopping a run ---------------------------------------
// A run appends each of its lines at once to a file in progress of its own, which it
// holds for as long as it lives: a file in progress that no live run holds is the
// account of a run that was killed, to be taken up by the next one.
using FileInProgressHandle = std::intptr_t;
// Creates the file in progress at `path` with `firstBytes` in it, flushed to the disk,
// and holds it; Failed when it exists already or cannot be written (nothing
// is then left behind).
FileOutcome CreateFileInProgress(const Text& path, const std::string& firstBytes, FileInProgressHandle& inProgress);
// Appends `bytes` in one write; false when they could not all be written.
bool WriteToFileInProgress(FileInProgressHandle inProgress, const std::string& bytes);
// Takes hold of a file in progress that another run left and reads it: Busy while
// that run is alive, Absent when the file in progress went meanwhile. Foreign, left
// unread, when it is not a plain file of the running account's (Windows: or
// of the Administrators group's): anybody who may write in the folder could
// have put it there.
FileOutcome HoldLeftFileInProgress(const Text& path, FileInProgressHandle& inProgress, std::string& bytes);
// Lets go of a held file in progress; with `remove` it is removed first, while still
// held, so that no other run can take it up in between.
void ReleaseFileInProgress(const Text& path, FileInProgressHandle inProgress, bool remove);
// The names of the files (not folders) in `folder`; empty when it cannot be listed.
std::vector<Text> FileNamesIn(const Text& folder);
// True when accounts other than the running one and the administrators may
// create or replace files in `folder` (Linux: by its owner, its mode bits and
// its ACL; Windows: not known, false).
bool OthersMayWriteIn(const Text& folder);

// From this call on, a request to stop (SIGTERM, SIGINT, SIGHUP; Ctrl+C,
// Ctrl+Break, the console closed, log-off, shutdown) only raises a flag,
// which the sweep looks at between entries. On Windows the process is kept
// alive after the console is closed until the run has ended.
void WatchForStop();
bool StopRequested();
// The run's log is saved (or known lost) and its file in progress closed: a stop
// that holds the process for its account lets it end from now on.
void RunLogClosed();
