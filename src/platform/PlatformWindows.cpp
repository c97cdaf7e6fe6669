// The Windows layer: the Win32 services themselves. Every folder on the way
// to the one being worked in is held open without delete sharing, so that no
// folder on the path can be renamed or replaced by a link meanwhile.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../Texts.h"
#include "ConsoleBuffers.h"
#include "Platform.h"

namespace {

// Both types are 16-bit units on Windows, so only the pointer type changes. The pointer belongs to
// the text given: it must not outlive it, though a temporary such as PathIn's lasts until the call
// it is passed to has returned.
const wchar_t* Wide(const Text& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

Text FromWide(const wchar_t* text, std::size_t length) {
  return Text(reinterpret_cast<const char16_t*>(text), length);
}

// ---- Code pages ------------------------------------------------------------------------

std::string Encode(const Text& text, UINT codePage) {
  // The conversion call treats a length of zero as an error, so an empty text must not reach it.
  if (text.empty()) return std::string();
  // UTF-8 takes no default character: lone surrogates are replaced beforehand.
  const Text clean = codePage == CP_UTF8 ? WithoutLoneSurrogates(text) : text;
  const int units = static_cast<int>(clean.size());
  // The first call, given no buffer, only measures. The length is passed explicitly, so no
  // terminating zero is counted or written.
  const int size = WideCharToMultiByte(codePage, 0, Wide(clean), units, nullptr, 0, nullptr, nullptr);
  // When the code page cannot be used, one question mark per UTF-16 unit still shows that there
  // was a text, and how long it was.
  if (size <= 0) return std::string(clean.size(), '?');
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, Wide(clean), units, &out[0], size, nullptr, nullptr);
  return out;
}

Text Decode(const std::string& bytes, UINT codePage) {
  if (bytes.empty()) return Text();
  const int length = static_cast<int>(bytes.size());
  const int size = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  // Bytes that the code page cannot convert are read as UTF-8 rather than dropped.
  if (size <= 0) return Utf8ToText(bytes);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), length, &out[0], size);
  return FromWide(out.data(), out.size());
}

// ---- Console ---------------------------------------------------------------------------

ConsoleState Console;
// Set by StartPlatform; it decides whether input bytes are decoded with the console's code page or
// the ANSI one.
bool InputIsConsole = false;

// The character type alone is not enough, since the NUL device has it too; GetConsoleMode succeeds
// only on a real console.
bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
         GetConsoleMode(handle, &mode);
}

UINT OrAnsi(UINT codePage) { return codePage == 0 ? CP_ACP : codePage; }

// Asked again for each text, so a code page changed during the run applies from the next write.
// Redirected output gets the ANSI code page.
UINT OutputCodePage() { return Console.outputIsConsole ? OrAnsi(GetConsoleOutputCP()) : CP_ACP; }
UINT InputCodePage() { return InputIsConsole ? OrAnsi(GetConsoleCP()) : CP_ACP; }

// Returns false so that a caller can fill in the failure and leave in one statement. The error
// comes in by value, read before SystemMessage makes calls that could change the thread's last
// error.
bool Failed(DWORD error, ConsoleFailure& failure) {
  failure.code = error;
  failure.systemText = SystemMessage(error);
  return false;
}

// WriteFile may take less than it is offered, so the loop moves on by what was really written:
// 150000 bytes go out as 65536, 65536 and 18928 if each call takes its whole chunk. A call that
// succeeds but writes nothing ends the loop, which would otherwise spin forever. A size of zero
// succeeds without any write.
bool WriteAll(const char* data, std::size_t size, ConsoleFailure& failure) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(size < 65536 ? size : 65536);
    if (!WriteFile(out, data, chunk, &written, nullptr) || written == 0) return Failed(GetLastError(), failure);
    data += written;
    size -= written;
  }
  return true;
}

// OutputToWrite settles, from the console state, which bytes go out at this call; when it returns
// none, WriteAll succeeds without touching the handle.
bool WriteOut(const std::string& bytes, ConsoleFailure& failure) {
  const std::string now = OutputToWrite(Console, bytes);
  return WriteAll(now.data(), now.size(), failure);
}

bool WriteHeldOutput(ConsoleFailure& failure) {
  const std::string now = HeldToWrite(Console);
  return WriteAll(now.data(), now.size(), failure);
}

DWORD InputError = 0;  // why the last read of input stopped, when it failed

// False at the end of input, or on a failure, told by InputError; a missing
// or closed standard input is an end of input.
bool ReadMoreInput() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
  char buffer[65536];
  DWORD got = 0;
  if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
    // A pipe whose writer has closed reports an error rather than zero bytes. These codes
    // therefore count as a plain end of input, and InputError stays as it was.
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF || error == ERROR_INVALID_HANDLE ||
        error == ERROR_NO_DATA)
      return false;
    InputError = error;
    return false;
  }
  // A read that succeeds with no bytes is how a file, or Ctrl+Z typed at the console, signals the
  // end.
  if (got == 0) return false;
  Console.input.append(buffer, got);
  return true;
}

// ---- Files -----------------------------------------------------------------------------

bool IsBusyError(DWORD error) {
  // Access denied counts as busy because Windows also gives it for a file whose deletion is
  // pending, as a lock file can be just after its release. ReadWholeFile does not use this test:
  // there, access denied is a failure.
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Pieces of at most 1 MiB keep each length within a DWORD: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
// On false, part of the bytes may already be in the file, so both callers delete it.
bool WriteAllTo(HANDLE file, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const std::size_t left = bytes.size() - done;
    const DWORD chunk = static_cast<DWORD>(left < (1u << 20) ? left : (1u << 20));
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

bool IsFolder(const Text& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  // The invalid value has every bit set, the directory bit included, so without the first test a
  // missing path would pass for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ---- Folder walk -------------------------------------------------------------------------

constexpr DWORD FolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// No delete sharing: while the handle is open the folder can be neither
// renamed nor removed, so the path that leads through it stays the same.
constexpr DWORD FolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens first and checks afterwards, on the handle, so the answer concerns the very object that is
// held and not whatever the path leads to a moment later. The flags must include
// FILE_FLAG_BACKUP_SEMANTICS, without which CreateFileW opens no directory. The folder argument is
// set only on success, and its handle then belongs to the caller, to be given back through
// CloseFolder.
ErrorCode OpenFolder(const Text& path, DWORD flags, bool refuseReparsePoint, FolderHandle& folder) {
  HANDLE handle = CreateFileW(Wide(path), FolderAccess, FolderSharing, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A folder that is not there is a path not found, as its listing would say.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
  }
  BY_HANDLE_FILE_INFORMATION info;
  ErrorCode code = 0;
  if (!GetFileInformationByHandle(handle, &info))
    code = GetLastError();
  else if (refuseReparsePoint && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    code = ErrorLinkRefused;
  else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    code = ErrorNotAFolder;
  // The code was taken before this point because CloseHandle may change the last error.
  if (code != 0) {
    CloseHandle(handle);
    return code;
  }
  folder = reinterpret_cast<FolderHandle>(handle);
  return 0;
}

// The path of each folder this layer opened, by handle: the services below
// still work from paths, the name given joined to its folder's.
std::map<FolderHandle, Text> FolderPaths;

// Uses find rather than the index operator, which would add an empty path for an unknown handle.
Text PathOf(FolderHandle folder) {
  const auto it = FolderPaths.find(folder);
  return it == FolderPaths.end() ? Text() : it->second;
}

Text PathIn(FolderHandle folder, const NativeName& name) {
  Text path = PathOf(folder);
  if (path.empty() || path.back() != u'\\') path += u'\\';
  return path + FromWide(name.data(), name.size());
}

// Passes the code through, and records the path only on success, since a failed open leaves the
// handle variable unset by OpenFolder.
ErrorCode KeepPath(ErrorCode code, FolderHandle folder, const Text& path) {
  if (code == 0) FolderPaths[folder] = path;
  return code;
}

}  // namespace

// ---- Start ---------------------------------------------------------------------------------

void StartPlatform(int, char**) {
  // The reset must come first: it replaces the whole state, and would wipe the output flag set on
  // the next line. Until this has run, both flags are false and texts are encoded as ANSI.
  Console = ConsoleState{};
  Console.outputIsConsole = IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
  InputIsConsole = IsConsole(GetStdHandle(STD_INPUT_HANDLE));
}

// ---- Console -------------------------------------------------------------------------------

bool PutConsoleText(const Text& text, ConsoleFailure& failure) {
  return WriteOut(Encode(text, OutputCodePage()), failure);
}

// The line end joins the text before encoding, so both go through WriteOut as one piece.
bool PutConsoleLine(const Text& text, ConsoleFailure& failure) {
  return WriteOut(Encode(text + u"\r\n", OutputCodePage()), failure);
}

// TakeInputLine draws on Console.input and uses ReadMoreInput to append to it. The line is empty
// unless the result is Line, and the failure is filled in only for WriteFailed and ReadFailed.
ConsoleRead GetConsoleLine(Text& line, ConsoleFailure& failure) {
  line.clear();
  // Whatever was asked must be on the screen before the answer is awaited.
  if (!Console.inputEnded && !WriteHeldOutput(failure)) return ConsoleRead::WriteFailed;
  std::string bytes;
  // ReadMoreInput sets this but never clears it; without the reset, one failed read would be
  // reported again by the calls that follow.
  InputError = 0;
  const bool got = TakeInputLine(Console, ReadMoreInput, bytes);
  // Tested before the result, because ReadMoreInput answers false both at the end of input and on
  // a failure; only this variable tells them apart.
  if (InputError != 0) {
    Failed(InputError, failure);
    return ConsoleRead::ReadFailed;
  }
  if (!got) return ConsoleRead::End;
  // Decoding waits for the whole line, so a multibyte character split between two reads is joined
  // again first.
  line = Decode(bytes, InputCodePage());
  return ConsoleRead::Line;
}

bool FlushConsole(ConsoleFailure& failure) { return WriteHeldOutput(failure); }

bool OutputIsConsole() { return Console.outputIsConsole; }

// Goes straight to standard error, past the output held in Console, so it may appear before text
// that was put earlier. The result of the write is not looked at.
void WriteErrorLine(const std::string& utf8) {
  const std::string line = Encode(Utf8ToText(utf8) + u"\r\n", CP_ACP);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// ---- Process and system ----------------------------------------------------------------------

CommandLine ReadCommandLine() {
  CommandLine line;
  // Windows hands over one unsplit string, so the text carries the whole command line, program
  // name included, and not a list of arguments.
  line.whole = true;
  const wchar_t* raw = GetCommandLineW();
  line.text = raw == nullptr ? Text() : FromWide(raw, wcslen(raw));
  return line;
}

Text ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD got = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) return Text();
    // A path that was cut short returns the full buffer size, so only a smaller count proves it
    // whole. Otherwise the buffer doubles, from 261 to 522 to 1044 units, and the call is
    // repeated.
    if (got < buffer.size()) return FromWide(buffer.data(), got);
    buffer.resize(buffer.size() * 2);
  }
}

Text DocumentsFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  // Compared with S_OK rather than tested for failure: S_FALSE is a success code, but means that
  // the folder does not exist.
  if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) return Text();
  const Text path = FromWide(buffer, wcslen(buffer));
  // A log in a folder that is not there would be lost at the end of the run.
  return IsFolder(path) ? path : Text();
}

bool IsExistingFolder(const Text& path) { return IsFolder(path); }

LocalTime ReadLocalTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  // The values are matched by position, so their order must follow the fields of LocalTime.
  // SYSTEMTIME also has a day of the week, which is left out.
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

// Joins the two halves of a count of 100-nanosecond steps since 1601, in UTC: high 1 and low 5
// give 4294967301. ChangeTimeIn uses the same scale, so the two can be compared directly.
std::int64_t CurrentFileTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<std::int64_t>((std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// Counts from the system's start, so setting the clock does not disturb it. It advances in steps
// of some 10 to 16 milliseconds and suits intervals, not dates.
std::uint64_t SteadyMilliseconds() { return GetTickCount64(); }

std::uint32_t ProcessId() { return GetCurrentProcessId(); }

// The value must not be negative: the cast would turn -1 into INFINITE, a sleep without end.
void PauseMilliseconds(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

// The system allocates the buffer, which is why the address of the pointer is passed and LocalFree
// is needed. Ignoring inserts leaves marks such as %1 in the text instead of looking for arguments
// that are not given. An unknown code gives an empty text, and a line break that ends the system's
// message is kept.
Text SystemMessage(ErrorCode code) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
  const DWORD length = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  Text text = length == 0 || buffer == nullptr ? Text() : FromWide(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  return text;
}

// ---- Text encodings ------------------------------------------------------------------------------

std::uint32_t AnsiCodePage() { return GetACP(); }

std::string EncodeAnsi(const Text& text) { return Encode(text, CP_ACP); }

// ---- Whole files ---------------------------------------------------------------------------------

FileOutcome ReadWholeFile(const Text& path, std::uint64_t sizeLimit, std::string& bytes) {
  bytes.clear();
  // Sharing for reading only keeps writers out during the read, and makes the open fail as Busy
  // while another process has the file open for writing.
  HANDLE file = CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FileOutcome::Absent;
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? FileOutcome::Busy
                                                                              : FileOutcome::Failed;
  }
  LARGE_INTEGER size;
  FileOutcome outcome = FileOutcome::Done;
  if (!GetFileSizeEx(file, &size)) {
    outcome = FileOutcome::Failed;
  } else if (static_cast<std::uint64_t>(size.QuadPart) >= sizeLimit) {
    // A size equal to the limit is already too large: with a limit of 1000, a file of 999 bytes is
    // read and one of 1000 is not. The test comes before any memory is reserved.
    outcome = FileOutcome::TooLarge;
  } else {
    // Room for a run's lines after the content, so that adding them copies nothing.
    bytes.reserve(static_cast<std::size_t>(size.QuadPart) + (std::size_t(1) << 20));
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD got = 0;
      const std::size_t left = bytes.size() - done;
      const DWORD chunk = static_cast<DWORD>(left < (1u << 20) ? left : (1u << 20));
      if (!ReadFile(file, &bytes[done], chunk, &got, nullptr)) {
        // A range locked by another process shows only here, at the read, since the open itself
        // succeeds.
        outcome = GetLastError() == ERROR_LOCK_VIOLATION ? FileOutcome::Busy : FileOutcome::Failed;
        break;
      }
      if (got == 0) break;
      done += got;
    }
    // Cuts off the zero bytes left at the end if the file gave less than its measured size.
    bytes.resize(done);
  }
  CloseHandle(file);
  // Swapping with an empty string gives the memory back, where clear would keep the capacity.
  // Half-read content never reaches the caller.
  if (outcome != FileOutcome::Done) std::string().swap(bytes);
  return outcome;
}

// The new content is written and flushed under the temporary name first, so the file at the path
// keeps its old content until the move. Both paths must be on one volume, as the move is not
// allowed to copy. A temporary file left from an earlier run is simply overwritten.
FileOutcome ReplaceFileWith(const Text& tempPath, const Text& path, const std::string& bytes) {
  HANDLE file = CreateFileW(Wide(tempPath), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileOutcome::Failed;
  const bool written = WriteAllTo(file, bytes) && FlushFileBuffers(file);
  // Closed before the move or the deletion: the handle shares nothing, so either would fail while
  // it is open.
  CloseHandle(file);
  if (!written) {
    DeleteFileW(Wide(tempPath));
    return FileOutcome::Failed;
  }
  if (MoveFileExW(Wide(tempPath), Wide(path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return FileOutcome::Done;
  // Read before the deletion, which may change the last error.
  const DWORD error = GetLastError();
  DeleteFileW(Wide(tempPath));
  return IsBusyError(error) ? FileOutcome::Busy : FileOutcome::Failed;
}

// CREATE_NEW fails on an existing file and leaves it untouched, so the deletion further down can
// only hit a file that this call made itself.
FileOutcome CreateNewFile(const Text& path, const std::string& bytes) {
  HANDLE file = CreateFileW(Wide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileOutcome::Failed;
  const bool written = WriteAllTo(file, bytes) && FlushFileBuffers(file);
  CloseHandle(file);
  if (written) return FileOutcome::Done;
  DeleteFileW(Wide(path));  // a file cut short would pass for the run's whole account
  return FileOutcome::Failed;
}

// The open handle is the lock, and the file's content plays no part. Since nothing is shared, a
// second open fails and is reported as Busy. OPEN_ALWAYS accepts a file already there, and Windows
// closes the handle when the process ends, however it ends, so the lock does not outlive its
// holder.
FileOutcome TryLock(const Text& lockPath, LockHandle& lock) {
  // Opened without sharing, and gone with the last handle.
  HANDLE file = CreateFileW(Wide(lockPath), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return IsBusyError(GetLastError()) ? FileOutcome::Busy : FileOutcome::Failed;
  lock = reinterpret_cast<LockHandle>(file);
  return FileOutcome::Done;
}

// The path is not needed: closing the handle also deletes the file.
void Unlock(const Text&, LockHandle lock) { CloseHandle(reinterpret_cast<HANDLE>(lock)); }

// ---- Folder walk -----------------------------------------------------------------------------------

ErrorCode OpenTopFolder(const Text& path, FolderHandle& folder) {
  // \\?\D: names the volume itself; its root folder is \\?\D:\.
  const Text root = !path.empty() && path.back() == u':' ? path + u"\\" : path;
  // Neither the open-reparse-point flag nor the refusal is asked for here, so a top folder that is
  // a link is followed to its target.
  const ErrorCode code = OpenFolder(root, FILE_FLAG_BACKUP_SEMANTICS, false, folder);
  return KeepPath(code, folder, root);
}

// When set, it is called before each subfolder is opened; if it returns true, the folder is
// reported as a refused link and no handle is opened.
bool (*BeforeSubFolderOpens)(FolderHandle, const NativeName&) = nullptr;

ErrorCode OpenSubFolder(FolderHandle parent, const NativeName& name, FolderHandle& folder) {
  if (BeforeSubFolderOpens != nullptr && BeforeSubFolderOpens(parent, name)) return ErrorLinkRefused;
  const Text path = PathIn(parent, name);
  // The flag and the refusal work only together: the flag opens the link itself, so its attribute
  // can be seen. Without it, the handle would be the target's and the check would find nothing to
  // refuse.
  const ErrorCode code = OpenFolder(path, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, true, folder);
  return KeepPath(code, folder, path);
}

// Both parts are needed to compare two folders, since a file index is unique only within its
// volume.
bool IdentifyFolder(FolderHandle folder, FolderIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(folder), &info)) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.file = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

void CloseFolder(FolderHandle folder) {
  // The path goes first, while the handle value is still this folder's own; once closed, Windows
  // may give the same value to another open.
  FolderPaths.erase(folder);
  CloseHandle(reinterpret_cast<HANDLE>(folder));
}

// Works in two ways. A full listing keeps its search open and moves through it one entry per call,
// by way of data and pending. A folders-only listing is served from the folders buffer, where each
// record is an 8-byte header, the attributes and the name's length in UTF-16 units, followed by
// the name without a terminator; position is the byte offset of the next record.
struct FolderListing {
  HANDLE search = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data = {};
  bool foldersOnly = false;
  bool pending = false;  // `data` holds an entry not returned yet
  bool ended = false;
  std::vector<char> folders;  // a folders-only listing, read ahead
  std::size_t position = 0;
};

namespace {

// A folders-only listing is read whole and its search closed at once: the
// walk keeps one listing per level of its descent, and each open search
// holds a large buffer.
void ReadFoldersAhead(FolderListing& listing) {
  std::vector<char>& folders = listing.folders;
  do {
    const WIN32_FIND_DATAW& data = listing.data;
    // The limit to directories asked of the search is only a hint that a file system may ignore,
    // so files are filtered out here. In this loop, continue goes on to the condition, which
    // fetches the next entry.
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    const std::uint32_t header[2] = {data.dwFileAttributes,
                                     static_cast<std::uint32_t>(wcsnlen(data.cFileName, MAX_PATH))};
    const char* name = reinterpret_cast<const char*>(data.cFileName);
    // A folder named abc takes 14 bytes: 8 of header and 6 of name.
    folders.insert(folders.end(), reinterpret_cast<const char*>(header), reinterpret_cast<const char*>(header + 2));
    folders.insert(folders.end(), name, name + header[1] * sizeof(wchar_t));
  } while (FindNextFileW(listing.search, &listing.data));
  FindClose(listing.search);
  // Marks the search as closed, so that EndListing does not close it a second time.
  listing.search = INVALID_HANDLE_VALUE;
  listing.pending = false;
}

}  // namespace

// On success the caller owns the listing and must pass it to EndListing, even when it is empty. On
// an error the listing argument is left as it was and there is nothing to end.
ErrorCode StartListing(FolderHandle folder, bool foldersOnly, FolderListing*& listing) {
  Text pattern = PathOf(folder);
  if (pattern.empty() || pattern.back() != u'\\') pattern += u'\\';
  pattern += u"*.*";
  FolderListing* started = new FolderListing;
  started->foldersOnly = foldersOnly;
  started->search = FindFirstFileExW(Wide(pattern), FindExInfoBasic, &started->data,
                                     foldersOnly ? FindExSearchLimitToDirectories : FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (started->search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // The folder is open: nothing found means it is empty (a drive's root
    // lists no "." or "..").
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES) {
      delete started;
      return error;
    }
    started->ended = true;
  } else {
    // Opening the search already fetched the first entry; this makes NextEntry hand it out before
    // asking for another.
    started->pending = true;
    if (foldersOnly) ReadFoldersAhead(*started);
  }
  listing = started;
  return 0;
}

bool NextEntry(FolderListing* listing, ListedEntry& entry) {
  if (listing->foldersOnly) {
    const std::vector<char>& folders = listing->folders;
    if (listing->position >= folders.size()) return false;
    std::uint32_t header[2];
    // Copied rather than read in place, because records are not aligned: after a 14-byte record
    // the next header starts at offset 14, not a multiple of four. The size of the entry is not
    // set in this mode.
    std::memcpy(header, folders.data() + listing->position, sizeof header);
    listing->position += sizeof header;
    entry.name.resize(header[1]);
    std::memcpy(&entry.name[0], folders.data() + listing->position, header[1] * sizeof(wchar_t));
    listing->position += header[1] * sizeof(wchar_t);
    entry.attributes = header[0];
    return true;
  }
  if (listing->ended) return false;
  if (listing->pending) {
    listing->pending = false;
  } else if (!FindNextFileW(listing->search, &listing->data)) {
    // Remembered so that later calls answer false without going back to the finished search.
    listing->ended = true;
    return false;
  }
  const WIN32_FIND_DATAW& data = listing->data;
  entry.name.assign(data.cFileName, wcsnlen(data.cFileName, MAX_PATH));
  entry.attributes = data.dwFileAttributes;
  entry.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

void EndListing(FolderListing* listing) {
  if (listing == nullptr) return;
  if (listing->search != INVALID_HANDLE_VALUE) FindClose(listing->search);
  delete listing;
}

// The listing already told them all.
std::uint32_t FolderAttributes(FolderHandle, const ListedEntry& entry) { return entry.attributes; }

ErrorCode DeleteFileIn(FolderHandle folder, const NativeName& name) {
  // The joined path is a temporary that lasts to the end of the whole expression, so the last
  // error is read before its memory is freed. On a symbolic link, the link is deleted and not its
  // target.
  return DeleteFileW(Wide(PathIn(folder, name))) ? 0 : GetLastError();
}

ErrorCode RemoveFolderIn(FolderHandle folder, const NativeName& name) {
  // Only an empty folder can be removed, and a handle from OpenSubFolder blocks it, as it shares
  // no deletion; CloseFolder has to come first.
  return RemoveDirectoryW(Wide(PathIn(folder, name))) ? 0 : GetLastError();
}

bool ClearAttributesIn(FolderHandle folder, const NativeName& name, std::uint32_t attributes) {
  const Text path = PathIn(folder, name);
  // On the entry itself: an entry swapped for a link meanwhile must not
  // pass the change on to what the link leads to.
  HANDLE entry = CreateFileW(Wide(path), FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (entry == INVALID_HANDLE_VALUE) return true;
  FILE_BASIC_INFO info = {};
  // Zero here means leave the attributes alone, so clearing them all takes FILE_ATTRIBUTE_NORMAL.
  // The times in the structure stay zero for that same reason: they are not changed.
  info.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  SetFileInformationByHandle(entry, FileBasicInfo, &info, sizeof info);
  CloseHandle(entry);
  return true;
}

// ---- What an entry holds -------------------------------------------------------------------

// The listing told it: a link's own size, never its target's.
ErrorCode FileSizeIn(FolderHandle, const ListedEntry& entry, std::uint64_t& size) {
  // The size is filled in only by a full listing, so the entry must not come from a folders-only
  // one.
  size = entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT ? 0 : entry.size;
  return 0;
}

namespace {

// The entry itself, a link included, opened for reading its attributes or its bytes.
HANDLE OpenEntry(FolderHandle folder, const NativeName& name, DWORD access) {
  // Shares everything, deletion included, so looking at an entry does not stop others from using
  // or removing it. The caller checks for INVALID_HANDLE_VALUE and closes the handle.
  return CreateFileW(Wide(PathIn(folder, name)), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A file of the disk, neither a folder nor a reparse point.
ErrorCode CheckRegularFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return GetLastError();
  // Comes before the folder test because a link to a folder carries both attributes and must be
  // reported as a link.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ErrorLinkRefused;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
  return GetFileType(file) == FILE_TYPE_DISK ? 0 : ERROR_INVALID_FUNCTION;
}

}  // namespace

ErrorCode ChangeTimeIn(FolderHandle folder, const NativeName& name, std::int64_t& fileTime) {
  HANDLE entry = OpenEntry(folder, name, FILE_READ_ATTRIBUTES | SYNCHRONIZE);
  if (entry == INVALID_HANDLE_VALUE) return GetLastError();
  FILE_BASIC_INFO info = {};
  // The error is taken before CloseHandle can replace it, and the caller's time is written only on
  // success. The change time also moves when attributes or the name change, unlike the last write
  // time.
  const ErrorCode code = GetFileInformationByHandleEx(entry, FileBasicInfo, &info, sizeof info) ? 0 : GetLastError();
  CloseHandle(entry);
  if (code == 0) fileTime = info.ChangeTime.QuadPart;
  return code;
}

ErrorCode ReadFileStartIn(FolderHandle folder, const NativeName& name, std::size_t limit, std::string& bytes) {
  bytes.clear();
  HANDLE file = OpenEntry(folder, name, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  ErrorCode code = CheckRegularFile(file);
  // The buffer takes its full size at once and is trimmed at the end. The limit must fit in a
  // DWORD, since one read may ask for all of it.
  bytes.resize(limit);
  std::size_t done = 0;
  while (code == 0 && done < limit) {
    DWORD got = 0;
    if (!ReadFile(file, &bytes[done], static_cast<DWORD>(limit - done), &got, nullptr)) code = GetLastError();
    if (got == 0) break;
    done += got;
  }
  CloseHandle(file);
  // With a limit of 100, a 10-byte file gives 10 bytes, then a read of none, and is cut to 10.
  // After an error nothing is kept, even if earlier reads succeeded.
  bytes.resize(code == 0 ? done : 0);
  return code;
}

// This and TextToNative copy the units unchanged, so a name with lone surrogates, which Windows
// allows, comes back exactly as it was listed.
Text NativeToText(const NativeName& name) { return FromWide(name.data(), name.size()); }

NativeName TextToNative(const Text& text) {
  return NativeName(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}
