// The Windows layer's whole files and lock, for the run log.
#include <string>

#include "Platform.h"
#include "WindowsDetails.h"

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

FileOutcome ReadWholeFile(const Text& path, std::uint64_t sizeLimit, std::string& bytes) {
  bytes.clear();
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
        outcome = GetLastError() == ERROR_LOCK_VIOLATION ? FileOutcome::Busy : FileOutcome::Failed;
        break;
      }
      if (got == 0) break;
      done += got;
    }
    bytes.resize(done);
  }
  CloseHandle(file);
  if (outcome != FileOutcome::Done) std::string().swap(bytes);
  return outcome;
}

FileOutcome ReplaceFileWith(const Text& tempPath, const Text& path, const std::string& bytes) {
  HANDLE file = CreateFileW(Wide(tempPath), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileOutcome::Failed;
  const bool written = WriteAllTo(file, bytes) && FlushFileBuffers(file);
  CloseHandle(file);
  if (!written) {
    DeleteFileW(Wide(tempPath));
    return FileOutcome::Failed;
  }
  if (MoveFileExW(Wide(tempPath), Wide(path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return FileOutcome::Done;
  const DWORD error = GetLastError();
  DeleteFileW(Wide(tempPath));
  return IsBusyError(error) ? FileOutcome::Busy : FileOutcome::Failed;
}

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

FileOutcome TryLock(const Text& lockPath, LockHandle& lock) {
  // Opened without sharing, and gone with the last handle.
  HANDLE file = CreateFileW(Wide(lockPath), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return IsBusyError(GetLastError()) ? FileOutcome::Busy : FileOutcome::Failed;
  lock = reinterpret_cast<LockHandle>(file);
  return FileOutcome::Done;
}

void Unlock(const Text&, LockHandle lock) { CloseHandle(reinterpret_cast<HANDLE>(lock)); }
