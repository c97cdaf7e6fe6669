// The Windows layer's look at what an entry holds, for the runs that choose
// what to remove: its size, when it changed, its first bytes. Each entry is
// opened relative to its folder by the name listed, never through a link.
#include <winternl.h>

#include <string>

#include "platform/Platform.h"
#include "platform/windows/WindowsDetails.h"
#include "platform/windows/WindowsNt.h"

namespace {

constexpr ULONG ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

ErrorCode OpenEntry(FolderHandle folder, const NativeName& name, ACCESS_MASK access, ULONG options, HANDLE& entry) {
  const NTSTATUS status = OpenRelative(AsHandle(folder), name, access, ShareAll, options, entry);
  return status == nt::Success ? 0 : ErrorOfOpening(status);
}

// A file of the disk, neither a folder nor a reparse point.
ErrorCode CheckRegularFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!FileCalls().byHandle(file, &info)) return GetLastError();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ErrorLinkRefused;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
  return GetFileType(file) == FILE_TYPE_DISK ? 0 : ERROR_INVALID_FUNCTION;
}

}  // namespace

// The listing told it: a link's own size, never its target's.
ErrorCode FileSizeIn(FolderHandle, const ListedEntry& entry, std::uint64_t& size) {
  size = entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT ? 0 : entry.size;
  return 0;
}

ErrorCode ChangeTimeOf(const FILE_BASIC_INFO& info, std::int64_t& fileTime) {
  // FAT and exFAT keep no change time and give 0: the entry's age is unknown.
  if (info.ChangeTime.QuadPart <= 0) return ErrorTimeNotKept;
  fileTime = info.ChangeTime.QuadPart;
  return 0;
}

ErrorCode ChangeTimeIn(FolderHandle folder, const NativeName& name, std::int64_t& fileTime) {
  HANDLE entry = nullptr;
  ErrorCode code = OpenEntry(folder, name, FILE_READ_ATTRIBUTES, 0, entry);
  if (code != 0) return code;
  FILE_BASIC_INFO info = {};
  code = FileCalls().informationByHandle(entry, FileBasicInfo, &info, sizeof info) ? 0 : GetLastError();
  FileCalls().close(entry);
  return code != 0 ? code : ChangeTimeOf(info, fileTime);
}

ErrorCode ReadFileStartIn(FolderHandle folder, const NativeName& name, std::size_t limit, std::string& bytes) {
  bytes.clear();
  HANDLE file = nullptr;
  ErrorCode code = OpenEntry(folder, name, FILE_READ_DATA | FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, file);
  if (code != 0) return code;
  code = CheckRegularFile(file);
  bytes.resize(limit);
  std::size_t done = 0;
  while (code == 0 && done < limit) {
    DWORD got = 0;
    if (!FileCalls().readFile(file, &bytes[done], static_cast<DWORD>(limit - done), &got, nullptr)) code = GetLastError();
    if (got == 0) break;
    done += got;
  }
  FileCalls().close(file);
  bytes.resize(code == 0 ? done : 0);
  return code;
}
