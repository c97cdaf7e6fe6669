// Wine answers file calls that Windows refuses: a query a handle was not
// opened for, a buffer too small or misaligned, flags that do not go
// together. Linked into the Windows unit tests only, this puts the rules of
// each call's page in front of the system's calls for the whole run, so that
// a call Windows would refuse fails the test that made it. The access a
// handle was opened with is known for the handles opened through here.
#include "double/StrictFileCalls.h"

#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "platform/windows/WindowsDetails.h"
#include "platform/windows/WindowsNt.h"

std::vector<std::string>* RecordedFileCallBreaches = nullptr;

namespace {

FileSystemCalls System;  // the calls in place before these

// ---- What is known of the handles ------------------------------------------------------

std::mutex HandlesLock;
std::map<HANDLE, ACCESS_MASK> OpenHandles;  // opened here, with the access granted
std::set<HANDLE> ClosedHandles;             // closed here, not opened again since

// The access a generic right stands for on a file (FILE_GENERIC_*).
ACCESS_MASK Mapped(ACCESS_MASK access) {
  if (access & GENERIC_READ) access |= FILE_GENERIC_READ;
  if (access & GENERIC_WRITE) access |= FILE_GENERIC_WRITE;
  if (access & GENERIC_EXECUTE) access |= FILE_GENERIC_EXECUTE;
  if (access & GENERIC_ALL) access |= FILE_ALL_ACCESS;
  return access & ~ACCESS_MASK(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

void Opened(HANDLE handle, ACCESS_MASK access) {
  const std::lock_guard<std::mutex> held(HandlesLock);
  OpenHandles[handle] = Mapped(access);
  ClosedHandles.erase(handle);
}

// False where the handle was not opened here (a test's own, or MAXIMUM_ALLOWED):
// its access is then not known, and not checked.
bool AccessOf(HANDLE handle, ACCESS_MASK& access) {
  const std::lock_guard<std::mutex> held(HandlesLock);
  const auto found = OpenHandles.find(handle);
  if (found == OpenHandles.end() || (found->second & MAXIMUM_ALLOWED)) return false;
  access = found->second;
  return true;
}

// ---- Breaches ----------------------------------------------------------------------------

struct Breach {
  const char* rule = nullptr;
  NTSTATUS status = 0;  // what the system answers; its Win32 error for the Win32 calls
};

void Report(const char* function, unsigned long what, const char* rule) {
  char line[256];
  std::snprintf(line, sizeof line, "%s(%lu): %s", function, what, rule);
  if (RecordedFileCallBreaches != nullptr)
    RecordedFileCallBreaches->push_back(line);
  else
    ADD_FAILURE() << "a call Windows refuses: " << line;
}

BOOL RefuseWin32(const char* function, unsigned long what, const Breach& breach) {
  Report(function, what, breach.rule);
  SetLastError(RtlNtStatusToDosError(breach.status));
  return FALSE;
}

NTSTATUS RefuseNt(const char* function, unsigned long what, const Breach& breach) {
  Report(function, what, breach.rule);
  return breach.status;
}

bool Aligned(const void* buffer, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(buffer) % alignment == 0;
}

Breach NeedsAccess(HANDLE handle, ACCESS_MASK needed, const char* rule) {
  ACCESS_MASK access = 0;
  if (AccessOf(handle, access) && (access & needed) != needed) return {rule, nt::AccessDenied};
  return {};
}

// ---- NtCreateFile -------------------------------------------------------------------------

constexpr ULONG ValidObjectAttributes = 0x00001FF2;  // OBJ_VALID_ATTRIBUTES
constexpr ULONG ValidCreateOptions = 0x00FFFFFF;     // FILE_VALID_OPTION_FLAGS
constexpr NTSTATUS ObjectPathSyntaxBad = static_cast<NTSTATUS>(0xC000003B);
constexpr ULONG ValidFileAttributes = 0x00007FA7;  // FILE_ATTRIBUTE_VALID_FLAGS

Breach CreateBreach(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK io,
                    ULONG fileAttributes, ULONG sharing, ULONG disposition, ULONG options, PVOID ea, ULONG eaLength) {
  const NTSTATUS invalid = nt::InvalidParameter;
  if (handle == nullptr || attributes == nullptr || io == nullptr)
    return {"FileHandle, ObjectAttributes and IoStatusBlock are required", invalid};
  if (attributes->Length < sizeof(OBJECT_ATTRIBUTES))
    return {"OBJECT_ATTRIBUTES.Length must be at least the structure's size", invalid};
  if (attributes->Attributes & ~ValidObjectAttributes) return {"unknown OBJ_ attributes", invalid};
  const UNICODE_STRING* name = attributes->ObjectName;
  if (name == nullptr || name->Buffer == nullptr || name->Length == 0) return {"no object name", invalid};
  if (name->Length % sizeof(WCHAR) != 0 || name->Length > name->MaximumLength)
    return {"UNICODE_STRING lengths: even, Length within MaximumLength", invalid};
  if (attributes->RootDirectory != nullptr && name->Buffer[0] == L'\\')
    return {"a name relative to RootDirectory must not start with a backslash", ObjectPathSyntaxBad};
  if (options & ~ValidCreateOptions) return {"unknown CreateOptions", invalid};
  const ULONG synchronous = options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT);
  if (synchronous == (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT))
    return {"FILE_SYNCHRONOUS_IO_ALERT and _NONALERT are exclusive", invalid};
  if (synchronous != 0 && !(access & SYNCHRONIZE))
    return {"synchronous I/O needs SYNCHRONIZE in DesiredAccess", invalid};
  if ((options & FILE_DIRECTORY_FILE) && (options & FILE_NON_DIRECTORY_FILE))
    return {"FILE_DIRECTORY_FILE and FILE_NON_DIRECTORY_FILE are exclusive", invalid};
  if ((options & FILE_DIRECTORY_FILE) && disposition != FILE_CREATE && disposition != FILE_OPEN &&
      disposition != FILE_OPEN_IF)
    return {"FILE_DIRECTORY_FILE takes FILE_CREATE, FILE_OPEN or FILE_OPEN_IF only", invalid};
  if ((options & FILE_DELETE_ON_CLOSE) && !(access & DELETE)) return {"FILE_DELETE_ON_CLOSE needs DELETE", invalid};
  if (disposition > FILE_MAXIMUM_DISPOSITION) return {"unknown CreateDisposition", invalid};
  if (sharing & ~ULONG(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) return {"unknown ShareAccess", invalid};
  if (fileAttributes & ~ValidFileAttributes) return {"unknown FileAttributes", invalid};
  if ((ea == nullptr) != (eaLength == 0)) return {"EaBuffer and EaLength go together", invalid};
  return {};
}

NTSTATUS NTAPI StrictCreate(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK io,
                            PLARGE_INTEGER size, ULONG fileAttributes, ULONG sharing, ULONG disposition, ULONG options,
                            PVOID ea, ULONG eaLength) {
  const Breach breach =
      CreateBreach(handle, access, attributes, io, fileAttributes, sharing, disposition, options, ea, eaLength);
  if (breach.rule != nullptr) return RefuseNt("NtCreateFile", options, breach);
  const NTSTATUS status =
      System.create(handle, access, attributes, io, size, fileAttributes, sharing, disposition, options, ea, eaLength);
  if (status == nt::Success) Opened(*handle, access);
  return status;
}

// ---- NtQueryInformationFile, NtSetInformationFile -------------------------------------------

struct ClassRule {
  int informationClass;
  std::size_t size;       // the least Length
  std::size_t alignment;  // of the buffer
  ACCESS_MASK access;     // the handle must have been opened with
  const char* accessRule;
};

// Query classes the layer uses, with their pages' rules.
const ClassRule QueryRules[] = {
    {FileBasicInformation, sizeof(FILE_BASIC_INFORMATION), 8, FILE_READ_ATTRIBUTES,
     "FileBasicInformation needs FILE_READ_ATTRIBUTES"},
    {FileStandardInformation, sizeof(FILE_STANDARD_INFORMATION), 8, 0, nullptr},
    {FileInternalInformation, sizeof(FILE_INTERNAL_INFORMATION), 8, 0, nullptr},
    {35 /* FileAttributeTagInformation */, 8, 4, FILE_READ_ATTRIBUTES,
     "FileAttributeTagInformation needs FILE_READ_ATTRIBUTES"},
    {59 /* FileIdInformation */, 24, 8, FILE_READ_ATTRIBUTES, "FileIdInformation needs FILE_READ_ATTRIBUTES"},
};

const ClassRule SetRules[] = {
    {FileBasicInformation, sizeof(FILE_BASIC_INFORMATION), 8, FILE_WRITE_ATTRIBUTES,
     "setting FileBasicInformation needs FILE_WRITE_ATTRIBUTES"},
    {FileDispositionInformation, sizeof(FILE_DISPOSITION_INFORMATION), 1, DELETE,
     "FileDispositionInformation needs DELETE"},
    {nt::FileDispositionInformationEx, sizeof(nt::DispositionInformationEx), 4, DELETE,
     "FileDispositionInformationEx needs DELETE"},
};

template <std::size_t N>
const ClassRule* RuleFor(const ClassRule (&rules)[N], int informationClass) {
  for (const ClassRule& rule : rules)
    if (rule.informationClass == informationClass) return &rule;
  return nullptr;
}

Breach BufferBreach(const ClassRule* rule, HANDLE handle, const void* buffer, std::size_t length) {
  if (buffer == nullptr) return {"no buffer", nt::InvalidParameter};
  if (rule == nullptr) return {};
  if (length < rule->size) return {"a buffer smaller than the class's structure", static_cast<NTSTATUS>(0xC0000004)};
  if (!Aligned(buffer, rule->alignment))
    return {"a buffer not aligned as the class's structure", static_cast<NTSTATUS>(0x80000002)};
  if (rule->access != 0) return NeedsAccess(handle, rule->access, rule->accessRule);
  return {};
}

constexpr ULONG KnownDispositionFlags = 0x1 | 0x2 | 0x4 | 0x8 | 0x10;  // FILE_DISPOSITION_* of the page

Breach SetBreach(HANDLE handle, PIO_STATUS_BLOCK io, PVOID buffer, ULONG length, FILE_INFORMATION_CLASS kind) {
  if (io == nullptr) return {"IoStatusBlock is required", nt::InvalidParameter};
  const Breach breach = BufferBreach(RuleFor(SetRules, kind), handle, buffer, length);
  if (breach.rule != nullptr) return breach;
  if (kind == nt::FileDispositionInformationEx &&
      (static_cast<const nt::DispositionInformationEx*>(buffer)->Flags & ~KnownDispositionFlags))
    return {"unknown FILE_DISPOSITION_ flags", nt::InvalidParameter};
  if (kind == FileBasicInformation &&
      (static_cast<const FILE_BASIC_INFORMATION*>(buffer)->FileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
    return {"attributes that belong to the file system cannot be set", nt::InvalidParameter};
  return {};
}

NTSTATUS NTAPI StrictQuery(HANDLE handle, PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
                           FILE_INFORMATION_CLASS kind) {
  Breach breach = io == nullptr ? Breach{"IoStatusBlock is required", nt::InvalidParameter}
                                : BufferBreach(RuleFor(QueryRules, kind), handle, buffer, length);
  if (breach.rule != nullptr) return RefuseNt("NtQueryInformationFile", kind, breach);
  return System.queryInformation(handle, io, buffer, length, kind);
}

NTSTATUS NTAPI StrictSet(HANDLE handle, PIO_STATUS_BLOCK io, PVOID buffer, ULONG length, FILE_INFORMATION_CLASS kind) {
  const Breach breach = SetBreach(handle, io, buffer, length, kind);
  if (breach.rule != nullptr) return RefuseNt("NtSetInformationFile", kind, breach);
  return System.setInformation(handle, io, buffer, length, kind);
}

// ---- GetFileInformationByHandleEx, GetFileInformationByHandle ----------------------------------

bool IsDirectoryClass(FILE_INFO_BY_HANDLE_CLASS kind) {
  return kind == FileIdBothDirectoryInfo || kind == FileIdBothDirectoryRestartInfo || kind == FileFullDirectoryInfo ||
         kind == FileFullDirectoryRestartInfo || kind == FileIdExtdDirectoryInfo ||
         kind == FileIdExtdDirectoryRestartInfo;
}

// Classes the page gives for SetFileInformationByHandle alone.
bool IsSetOnlyClass(FILE_INFO_BY_HANDLE_CLASS kind) {
  return kind == FileRenameInfo || kind == FileDispositionInfo || kind == FileAllocationInfo ||
         kind == FileEndOfFileInfo || kind == FileIoPriorityHintInfo || kind == 21 /* FileDispositionInfoEx */ ||
         kind == 22 /* FileRenameInfoEx */;
}

// The Win32 classes the layer uses, with their pages' rules; a directory
// class's least size is its structure up to the first character of a name.
const ClassRule ByHandleRules[] = {
    {FileBasicInfo, sizeof(FILE_BASIC_INFO), 8, FILE_READ_ATTRIBUTES, "FileBasicInfo needs FILE_READ_ATTRIBUTES"},
    {FileStandardInfo, sizeof(FILE_STANDARD_INFO), 8, 0, nullptr},
    {FileAttributeTagInfo, sizeof(FILE_ATTRIBUTE_TAG_INFO), 4, FILE_READ_ATTRIBUTES,
     "FileAttributeTagInfo needs FILE_READ_ATTRIBUTES"},
    {FileIdInfo, sizeof(FILE_ID_INFO), 8, FILE_READ_ATTRIBUTES, "FileIdInfo needs FILE_READ_ATTRIBUTES"},
    {FileIdBothDirectoryInfo, offsetof(FILE_ID_BOTH_DIR_INFO, FileName), 8, FILE_LIST_DIRECTORY,
     "a directory listing needs FILE_LIST_DIRECTORY"},
    {FileIdBothDirectoryRestartInfo, offsetof(FILE_ID_BOTH_DIR_INFO, FileName), 8, FILE_LIST_DIRECTORY,
     "a directory listing needs FILE_LIST_DIRECTORY"},
    {FileIdExtdDirectoryInfo, offsetof(FILE_ID_EXTD_DIR_INFO, FileName), 8, FILE_LIST_DIRECTORY,
     "a directory listing needs FILE_LIST_DIRECTORY"},
    {FileIdExtdDirectoryRestartInfo, offsetof(FILE_ID_EXTD_DIR_INFO, FileName), 8, FILE_LIST_DIRECTORY,
     "a directory listing needs FILE_LIST_DIRECTORY"},
};

BOOL WINAPI StrictByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD size) {
  Breach breach;
  if (IsSetOnlyClass(kind))
    breach = {"a class for SetFileInformationByHandle only", nt::InvalidParameter};
  else if (IsDirectoryClass(kind) && RuleFor(ByHandleRules, kind) == nullptr)
    breach = {"a directory class the layer has no rule for", nt::InvalidParameter};
  else
    breach = BufferBreach(RuleFor(ByHandleRules, kind), handle, buffer, size);
  if (breach.rule != nullptr) return RefuseWin32("GetFileInformationByHandleEx", kind, breach);
  return System.informationByHandle(handle, kind, buffer, size);
}

// The Win32 classes the layer sets, with their pages' rules.
const ClassRule SetByHandleRules[] = {
    {FileDispositionInfo, sizeof(FILE_DISPOSITION_INFO), 1, DELETE, "FileDispositionInfo needs DELETE"},
    {FileBasicInfo, sizeof(FILE_BASIC_INFO), 8, FILE_WRITE_ATTRIBUTES,
     "setting FileBasicInfo needs FILE_WRITE_ATTRIBUTES"},
};

// Classes the page gives for GetFileInformationByHandleEx alone.
bool IsGetOnlyClass(FILE_INFO_BY_HANDLE_CLASS kind) {
  return kind == FileStandardInfo || kind == FileNameInfo || kind == FileStreamInfo || kind == FileCompressionInfo ||
         kind == FileAttributeTagInfo || IsDirectoryClass(kind) || kind == FileRemoteProtocolInfo ||
         kind == FileStorageInfo || kind == FileAlignmentInfo || kind == FileIdInfo;
}

BOOL WINAPI StrictSetByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD size) {
  const Breach breach = IsGetOnlyClass(kind)
                            ? Breach{"a class for GetFileInformationByHandleEx only", nt::InvalidParameter}
                            : BufferBreach(RuleFor(SetByHandleRules, kind), handle, buffer, size);
  if (breach.rule != nullptr) return RefuseWin32("SetFileInformationByHandle", kind, breach);
  return System.setByHandle(handle, kind, buffer, size);
}

BOOL WINAPI StrictByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info) {
  if (info == nullptr) return RefuseWin32("GetFileInformationByHandle", 0, {"no buffer", nt::InvalidParameter});
  return System.byHandle(handle, info);
}

// ---- CreateFileW, CloseHandle -----------------------------------------------------------------

HANDLE WINAPI StrictCreateFile(LPCWSTR name, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE model) {
  const char* rule = nullptr;
  if (name == nullptr)
    rule = "no file name";
  else if (sharing & ~DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
    rule = "unknown dwShareMode";
  else if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
    rule = "unknown dwCreationDisposition";
  else if (disposition == TRUNCATE_EXISTING && !(Mapped(access) & FILE_WRITE_DATA))
    rule = "TRUNCATE_EXISTING needs GENERIC_WRITE";
  if (rule != nullptr) {
    RefuseWin32("CreateFileW", disposition, {rule, nt::InvalidParameter});
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE handle = System.createFile(name, access, sharing, security, disposition, flags, model);
  // The handle is synchronous unless asked otherwise: CreateFileW asks SYNCHRONIZE.
  // CreateFileW asks DELETE itself for FILE_FLAG_DELETE_ON_CLOSE.
  if (handle != INVALID_HANDLE_VALUE)
    Opened(handle, access | SYNCHRONIZE | ((flags & FILE_FLAG_DELETE_ON_CLOSE) ? DELETE : 0));
  return handle;
}

BOOL WINAPI StrictClose(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    return RefuseWin32("CloseHandle", 0, {"no handle to close (INVALID_HANDLE_VALUE is the process itself)",
                                          static_cast<NTSTATUS>(0xC0000008)});
  {
    const std::lock_guard<std::mutex> held(HandlesLock);
    if (ClosedHandles.count(handle) != 0) {
      Report("CloseHandle", 0, "a handle closed twice");
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (OpenHandles.erase(handle) != 0) ClosedHandles.insert(handle);
  }
  return System.close(handle);
}

// ---- ReadFile, DeviceIoControl ------------------------------------------------------------------

// ReadFile: the handle must have been opened with read access; without an
// OVERLAPPED, the count read must have somewhere to go.
BOOL WINAPI StrictReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
  ACCESS_MASK access = 0;
  const char* rule = nullptr;
  if (got == nullptr && overlapped == nullptr)
    rule = "lpNumberOfBytesRead may be NULL only with an OVERLAPPED";
  else if (buffer == nullptr && size != 0)
    rule = "no buffer";
  else if (AccessOf(handle, access) && !(access & FILE_READ_DATA))
    rule = "ReadFile needs GENERIC_READ (FILE_READ_DATA)";
  if (rule != nullptr) return RefuseWin32("ReadFile", size, {rule, nt::InvalidParameter});
  return System.readFile(handle, buffer, size, got, overlapped);
}

// DeviceIoControl: without an OVERLAPPED the count returned must have
// somewhere to go; FSCTL_GET_REPARSE_POINT takes no input and an output
// buffer that holds at least the reparse data's header.
BOOL WINAPI StrictDeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                  LPDWORD got, LPOVERLAPPED overlapped) {
  constexpr DWORD ReparseHeaderSize = 8;  // ReparseTag, ReparseDataLength, Reserved
  const char* rule = nullptr;
  if (got == nullptr && overlapped == nullptr)
    rule = "lpBytesReturned may be NULL only with an OVERLAPPED";
  else if (code == FSCTL_GET_REPARSE_POINT && (in != nullptr || inSize != 0))
    rule = "FSCTL_GET_REPARSE_POINT takes no input buffer";
  else if (code == FSCTL_GET_REPARSE_POINT && (out == nullptr || outSize < ReparseHeaderSize))
    rule = "FSCTL_GET_REPARSE_POINT needs an output buffer of a REPARSE_DATA_BUFFER's header at least";
  if (rule != nullptr) return RefuseWin32("DeviceIoControl", code, {rule, nt::InvalidParameter});
  return System.deviceIoControl(handle, code, in, inSize, out, outSize, got, overlapped);
}

// In place before main, so that every test of the binary goes through it.
const bool Installed = [] {
  System = FileCalls();
  FileCalls() = {&StrictCreate,     &StrictQuery,       &StrictSet,        &StrictByHandleEx,
                 &StrictByHandle,   &StrictSetByHandle, &StrictCreateFile, &StrictClose,
                 &StrictReadFile,   &StrictDeviceIoControl};
  return true;
}();

}  // namespace
