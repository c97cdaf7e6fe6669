// The Windows layer's whole files and lock, for the run log; a day's file is
// replaced by ReplaceFileW, which keeps its security, attributes and streams.
#include <string>

#include "platform/Platform.h"
#include "platform/windows/WindowsDetails.h"

namespace {

bool IsBusyError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

}  // namespace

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

FileOutcome OutcomeOfFailedOpening() {
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FileOutcome::Absent;
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? FileOutcome::Busy : FileOutcome::Failed;
}

namespace {

// Opens a file to be read from its start, and reads its size; a file of
// `sizeLimit` bytes or more is not read.
FileOutcome OpenSized(const Text& path, std::uint64_t sizeLimit, HANDLE& file, LARGE_INTEGER& size) {
  file = FileCalls().createFile(Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return OutcomeOfFailedOpening();
  FileOutcome outcome = FileOutcome::Done;
  if (!GetFileSizeEx(file, &size))
    outcome = FileOutcome::Failed;
  else if (static_cast<std::uint64_t>(size.QuadPart) >= sizeLimit)
    outcome = FileOutcome::TooLarge;
  if (outcome != FileOutcome::Done) FileCalls().close(file);
  return outcome;
}

}  // namespace

FileOutcome ReadWholeFile(const Text& path, std::uint64_t sizeLimit, std::string& bytes) {
  bytes.clear();
  HANDLE file = INVALID_HANDLE_VALUE;
  LARGE_INTEGER size;
  FileOutcome outcome = OpenSized(path, sizeLimit, file, size);
  if (outcome != FileOutcome::Done) return outcome;
  // Room for a run's lines after the content, so that adding them copies nothing.
  bytes.reserve(static_cast<std::size_t>(size.QuadPart) + (std::size_t(1) << 20));
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    const std::size_t left = bytes.size() - done;
    const DWORD chunk = static_cast<DWORD>(left < (1u << 20) ? left : (1u << 20));
    if (!FileCalls().readFile(file, &bytes[done], chunk, &got, nullptr)) {
      outcome = GetLastError() == ERROR_LOCK_VIOLATION ? FileOutcome::Busy : FileOutcome::Failed;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  FileCalls().close(file);
  if (outcome != FileOutcome::Done) std::string().swap(bytes);
  return outcome;
}

FileOutcome OpenToRead(const Text& path, std::uint64_t sizeLimit, ReadHandle& file) {
  HANDLE opened = INVALID_HANDLE_VALUE;
  LARGE_INTEGER size;
  const FileOutcome outcome = OpenSized(path, sizeLimit, opened, size);
  if (outcome == FileOutcome::Done) file = reinterpret_cast<ReadHandle>(opened);
  return outcome;
}

bool ReadPiece(ReadHandle file, std::size_t most, std::string& piece) {
  // ReadFile takes a DWORD count: pieces stay far below it.
  const DWORD chunk = static_cast<DWORD>(most < (std::size_t(1) << 30) ? most : (std::size_t(1) << 30));
  piece.resize(chunk);
  DWORD got = 0;
  if (chunk != 0 && !FileCalls().readFile(reinterpret_cast<HANDLE>(file), &piece[0], chunk, &got, nullptr)) {
    piece.clear();
    return false;
  }
  piece.resize(got);
  return true;
}

void CloseReadFile(ReadHandle file) { FileCalls().close(reinterpret_cast<HANDLE>(file)); }

FileOutcome CreateReplacement(const Text& tempPath, const Text&, WriteHandle& file) {
  HANDLE created =
      FileCalls().createFile(Wide(tempPath), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created == INVALID_HANDLE_VALUE) return FileOutcome::Failed;
  file = reinterpret_cast<WriteHandle>(created);
  return FileOutcome::Done;
}

bool WriteToFile(WriteHandle file, const std::string& bytes) { return WriteAllTo(reinterpret_cast<HANDLE>(file), bytes); }

bool FlushToDisk(WriteHandle file) { return FlushFileBuffers(reinterpret_cast<HANDLE>(file)) != 0; }

bool CloseWrittenFile(WriteHandle file) { return FileCalls().close(reinterpret_cast<HANDLE>(file)) != 0; }

namespace {

// Opens the day's file as ReplaceFileW will (its page names the access and
// the sharing), and lets go at once: a file held against that is Busy
// before anything is moved (Wine's ReplaceFileW leaves an empty file of its
// own behind each time it meets one), a file not there yet Absent.
FileOutcome ProbeReplaced(const Text& path) {
  HANDLE file = FileCalls().createFile(Wide(path), GENERIC_READ | DELETE | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    FileCalls().close(file);
    return FileOutcome::Done;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return FileOutcome::Absent;
  return IsBusyError(error) ? FileOutcome::Busy : FileOutcome::Failed;
}

FileOutcome MoveOutcome(const Text& tempPath, const Text& path) {
  if (MoveFileExW(Wide(tempPath), Wide(path), MOVEFILE_WRITE_THROUGH)) return FileOutcome::Done;
  return IsBusyError(GetLastError()) ? FileOutcome::Busy : FileOutcome::Failed;
}

// ReplaceFileW stopped after the old file lost its name: the new one, still
// under its own, holds all the content (and, from its second step on, what
// was set on the old one), so it is moved into the name left free, given a
// few seconds to do so as another program may hold it for a moment.
FileOutcome MoveStranded(const Text& tempPath, const Text& path) {
  for (int paused = 0; paused <= 5000; paused += 50) {
    if (MoveOutcome(tempPath, path) == FileOutcome::Done) return FileOutcome::Done;
    Sleep(50);
  }
  return FileOutcome::Stranded;
}

}  // namespace

FileOutcome PutReplacementInPlace(const Text& tempPath, const Text& path) {
  const FileOutcome probed = ProbeReplaced(path);
  // A first file of the day has nothing to keep.
  if (probed == FileOutcome::Absent) return MoveOutcome(tempPath, path);
  if (probed != FileOutcome::Done) return probed;
  // No backup name: the old content is in the new file already. No flag:
  // REPLACEFILE_WRITE_THROUGH is not supported, and the merge errors must
  // fail the replace rather than lose the file's ACL.
  if (ReplaceFileW(Wide(path), Wide(tempPath), nullptr, 0, nullptr, nullptr)) return FileOutcome::Done;
  const DWORD error = GetLastError();
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
    return MoveStranded(tempPath, path);
  // Both files kept their names: the old one is whole, and may be held for a moment.
  return IsBusyError(error) || error == ERROR_UNABLE_TO_REMOVE_REPLACED ? FileOutcome::Busy : FileOutcome::Failed;
}

void RemoveFile(const Text& path) { DeleteFileW(Wide(path)); }

FileOutcome CreateNewFile(const Text& path, const std::string& bytes) {
  HANDLE file = FileCalls().createFile(Wide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileOutcome::Failed;
  const bool written = WriteAllTo(file, bytes) && FlushFileBuffers(file);
  FileCalls().close(file);
  if (written) return FileOutcome::Done;
  DeleteFileW(Wide(path));  // a file cut short would pass for the run's whole account
  return FileOutcome::Failed;
}

FileOutcome TryLock(const Text& lockPath, LockHandle& lock) {
  // Opened without sharing, and gone with the last handle.
  HANDLE file = FileCalls().createFile(Wide(lockPath), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return IsBusyError(GetLastError()) ? FileOutcome::Busy : FileOutcome::Failed;
  lock = reinterpret_cast<LockHandle>(file);
  return FileOutcome::Done;
}

void Unlock(const Text&, LockHandle lock) { FileCalls().close(reinterpret_cast<HANDLE>(lock)); }
