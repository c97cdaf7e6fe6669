// The run's file in progress on Windows: a file held open without sharing for as long
// as its run lives. The system closes the handle when the process ends,
// however it ends, so a file in progress that can be opened is one that its run left.
#include "platform/Platform.h"
#include "platform/windows/WindowsDetails.h"

#include <aclapi.h>

#include <vector>

namespace {

HANDLE HandleOf(FileInProgressHandle inProgress) { return reinterpret_cast<HANDLE>(inProgress); }

// Marks the file to go when its handle is closed; false when the system refuses.
bool MarkForRemoval(HANDLE file) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  return FileCalls().setByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// The running account's SID, as its token tells it.
bool ReadAccountSid(std::vector<std::uintptr_t>& buffer, PSID& sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buffer.assign(size / sizeof(std::uintptr_t) + 1, 0);
  const bool read = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(),
                                                     DWORD(buffer.size() * sizeof(std::uintptr_t)), &size);
  CloseHandle(token);
  if (read) sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  return read;
}

bool IsAdministrators(PSID sid) {
  std::uintptr_t buffer[SECURITY_MAX_SID_SIZE / sizeof(std::uintptr_t) + 1];
  DWORD size = sizeof buffer;
  return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

// Owned by the running account or by the Administrators group (what files an
// elevated administrator makes may be owned by).
bool HasTrustedOwner(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  std::vector<std::uintptr_t> accountBuffer;
  PSID account = nullptr;
  const bool trusted = owner != nullptr && IsValidSid(owner) &&
                       ((ReadAccountSid(accountBuffer, account) && EqualSid(owner, account)) || IsAdministrators(owner));
  LocalFree(descriptor);
  return trusted;
}

// A plain file of one name (no link, no second hard link) with a trusted owner.
bool IsOwnFileInProgress(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return FileCalls().byHandle(file, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         info.nNumberOfLinks == 1 && HasTrustedOwner(file);
}

}  // namespace

FileOutcome CreateFileInProgress(const Text& path, const std::string& firstBytes, FileInProgressHandle& inProgress) {
  // Others may read it while the run lives, and this run may remove it while
  // holding it; no other run can hold it meanwhile.
  HANDLE file = FileCalls().createFile(Wide(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileOutcome::Failed;
  if (!WriteAllTo(file, firstBytes) || !FlushFileBuffers(file)) {
    DeleteFileW(Wide(path));
    FileCalls().close(file);
    return FileOutcome::Failed;
  }
  inProgress = reinterpret_cast<FileInProgressHandle>(file);
  return FileOutcome::Done;
}

bool WriteToFileInProgress(FileInProgressHandle inProgress, const std::string& bytes) {
  return WriteAllTo(HandleOf(inProgress), bytes);
}

FileOutcome HoldLeftFileInProgress(const Text& path, FileInProgressHandle& inProgress, std::string& bytes) {
  bytes.clear();
  // READ_CONTROL: its owner is read through this handle.
  HANDLE file = FileCalls().createFile(Wide(path), GENERIC_READ | DELETE | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return OutcomeOfFailedOpening();
  if (!IsOwnFileInProgress(file)) {
    FileCalls().close(file);
    return FileOutcome::Foreign;
  }
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!FileCalls().readFile(file, buffer, sizeof buffer, &got, nullptr)) {
      FileCalls().close(file);
      return FileOutcome::Failed;
    }
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  inProgress = reinterpret_cast<FileInProgressHandle>(file);
  return FileOutcome::Done;
}

void ReleaseFileInProgress(const Text& path, FileInProgressHandle inProgress, bool remove) {
  // A file in progress taken up is held with the right to remove it; this run's own
  // lets others remove it. Either way it goes before it is let go.
  HANDLE file = HandleOf(inProgress);
  if (remove && !MarkForRemoval(file)) DeleteFileW(Wide(path));
  FileCalls().close(file);
}

std::vector<Text> FileNamesIn(const Text& folder) {
  std::vector<Text> names;
  Text pattern = folder;
  if (pattern.empty() || pattern.back() != u'\\') pattern += u'\\';
  pattern += u'*';
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileExW(Wide(pattern), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    names.emplace_back(reinterpret_cast<const char16_t*>(data.cFileName), wcsnlen(data.cFileName, MAX_PATH));
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return names;
}

// Telling who may write in a folder from its DACL (groups, inheritance, deny
// entries) is not done here: no warning rather than a wrong one.
bool OthersMayWriteIn(const Text&) { return false; }
