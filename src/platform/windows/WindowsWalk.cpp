// The Windows layer's folder walk. Below the target every entry is opened
// relative to its parent's handle, by the name it was listed with, without
// following any reparse point; it is listed, told apart and removed through
// its own handle. No path is resolved again, so no rename or link made
// meanwhile can lead a removal elsewhere, and no path length limits the walk.
#include <winternl.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/Platform.h"
#include "platform/windows/WindowsDetails.h"
#include "platform/windows/WindowsNt.h"

namespace {

constexpr ULONG ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// No delete sharing on a folder being walked: while it is held it can be
// neither renamed nor removed.
constexpr ULONG ShareHeld = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The entry itself, never what a reparse point leads to; with the backup
// intent, whatever the privileges enabled at start allow.
constexpr ULONG OpenItself = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;
constexpr ACCESS_MASK FolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Systems before OBJ_DONT_REPARSE refuse it as an invalid parameter; the
// walk then goes on with FILE_OPEN_REPARSE_POINT alone, which is enough for
// a name of one component: the only reparse point it can meet is its own,
// and that is opened itself, never followed. Learnt by whichever thread
// meets the refusal first.
std::atomic<bool> DontReparseTaken{true};

}  // namespace

FileSystemCalls& FileCalls() {
  static FileSystemCalls calls{&NtCreateFile,
                               &NtQueryInformationFile,
                               &NtSetInformationFile,
                               &GetFileInformationByHandleEx,
                               &GetFileInformationByHandle,
                               &SetFileInformationByHandle,
                               &CreateFileW,
                               &CloseHandle,
                               &ReadFile,
                               &DeviceIoControl};
  return calls;
}

FileId FromFileId128(const FILE_ID_128& id) {
  std::uint64_t half[2] = {0, 0};
  for (int i = 0; i < 16; ++i) half[i / 8] |= std::uint64_t(id.Identifier[i]) << (8 * (i % 8));
  return WideFileId(half[0], half[1]);
}

namespace {

NTSTATUS OpenOnce(HANDLE parent, UNICODE_STRING& name, ULONG objectFlags, ACCESS_MASK access, ULONG sharing,
                  ULONG options, HANDLE& entry) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, objectFlags, parent, nullptr);
  IO_STATUS_BLOCK io = {};
  entry = nullptr;
  return FileCalls().create(&entry, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, sharing, FILE_OPEN,
                            options | OpenItself, nullptr, 0);
}

// Opens entry `name` of `parent` exactly as listed: no case folding, so that
// a case-sensitive folder's "$Recycle.Bin" is never its "$RECYCLE.BIN".
}  // namespace

NTSTATUS OpenRelative(HANDLE parent, const NativeName& name, ACCESS_MASK access, ULONG sharing, ULONG options,
                      HANDLE& entry) {
  if (name.empty() || name.size() > 32767) return nt::ObjectNameNotFound;
  UNICODE_STRING objectName;
  objectName.Buffer = const_cast<PWSTR>(name.data());
  objectName.Length = objectName.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  if (DontReparseTaken.load(std::memory_order_relaxed)) {
    const NTSTATUS status = OpenOnce(parent, objectName, OBJ_DONT_REPARSE, access, sharing, options, entry);
    // The entry's own reparse point is opened itself: a reparse point met all
    // the same is one the system would follow, and the entry is refused
    // (nt::ReparsePointEncountered), never opened again with reparsing allowed.
    if (status != nt::InvalidParameter) return status;
  }
  const NTSTATUS status = OpenOnce(parent, objectName, 0, access, sharing, options, entry);
  if (status != nt::InvalidParameter)  // the flag was what the system refused
    DontReparseTaken.store(false, std::memory_order_relaxed);
  return status;
}

ErrorCode ErrorOfOpening(LONG status) {
  return status == nt::ReparsePointEncountered ? ErrorLinkRefused : RtlNtStatusToDosError(status);
}

namespace {

ErrorCode ErrorOf(NTSTATUS status) { return ErrorOfOpening(status); }

bool IsGone(NTSTATUS status) {
  return status == nt::ObjectNameNotFound || status == nt::ObjectPathNotFound || status == nt::DeletePending;
}

bool ReadTag(HANDLE entry, FILE_ATTRIBUTE_TAG_INFO& info) {
  return FileCalls().informationByHandle(entry, FileAttributeTagInfo, &info, sizeof info) != 0;
}

// The open file's 128-bit number (FILE_ID_INFO), none where the file system
// has no such numbers or the system cannot tell them (before Windows 8 and
// Server 2012).
FileId WideNumber(HANDLE entry, std::uint64_t& volume) {
  FILE_ID_INFO info = {};
  if (!FileCalls().informationByHandle(entry, FileIdInfo, &info, sizeof info)) return FileId();
  volume = info.VolumeSerialNumber;
  return FromFileId128(info.FileId);
}

FileId NarrowNumber(HANDLE entry) {
  FILE_INTERNAL_INFORMATION info = {};
  IO_STATUS_BLOCK io = {};
  if (FileCalls().queryInformation(entry, &io, &info, sizeof info, FileInternalInformation) != nt::Success)
    return FileId();
  return NarrowFileId(static_cast<std::uint64_t>(info.IndexNumber.QuadPart));
}

// What the handle just opened shows itself to be decides: a link is refused,
// and so is a folder that is not the one listed under that name (where a
// system follows a link that it does not show as one, the folder behind it
// has another number). The handle's number is read in the listing's width.
ErrorCode CheckOpenedFolder(HANDLE folder, const FileId& listedId) {
  FILE_ATTRIBUTE_TAG_INFO info = {};
  if (!ReadTag(folder, info)) return GetLastError();
  if (IsLinkTag(info.FileAttributes, info.ReparseTag)) return ErrorLinkRefused;
  if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ErrorNotAFolder;
  if (IsKnownFileId(listedId)) {
    std::uint64_t volume = 0;
    const FileId opened = listedId.wide ? WideNumber(folder, volume) : NarrowNumber(folder);
    if (IsKnownFileId(opened) && opened != listedId) return ErrorNotTheListedFolder;
  }
  return 0;
}

}  // namespace

bool IsLinkTag(std::uint32_t attributes, std::uint32_t reparseTag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (reparseTag == 0 || IsReparseTagNameSurrogate(reparseTag));
}

std::uint32_t WalkAttributes(std::uint32_t attributes, std::uint32_t reparseTag) {
  if (IsLinkTag(attributes, reparseTag)) return attributes;
  return attributes & ~std::uint32_t(FILE_ATTRIBUTE_REPARSE_POINT);
}

// ---- Opening ---------------------------------------------------------------------------

ErrorCode OpenTopFolder(const Text& path, FolderHandle& folder) {
  // \\?\D: names the volume itself; its root folder is \\?\D:\.
  const Text root = !path.empty() && path.back() == u':' ? path + u"\\" : path;
  HANDLE handle = FileCalls().createFile(Wide(root), FolderAccess, ShareHeld, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A folder that is not there is a path not found, as its listing would say.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
  }
  FILE_ATTRIBUTE_TAG_INFO info = {};
  ErrorCode code = 0;
  if (!ReadTag(handle, info))
    code = GetLastError();
  else if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    code = ErrorNotAFolder;
  if (code != 0) {
    FileCalls().close(handle);
    return code;
  }
  folder = reinterpret_cast<FolderHandle>(handle);
  return 0;
}

bool (*BeforeSubFolderOpens)(FolderHandle, const NativeName&) = nullptr;

ErrorCode OpenSubFolder(FolderHandle parent, const NativeName& name, FolderHandle& folder, FileId listedId) {
  if (BeforeSubFolderOpens != nullptr && BeforeSubFolderOpens(parent, name)) return ErrorLinkRefused;
  HANDLE handle = nullptr;
  const NTSTATUS status = OpenRelative(AsHandle(parent), name, FolderAccess, ShareHeld, FILE_DIRECTORY_FILE, handle);
  if (status != nt::Success) return IsGone(status) ? ErrorPathNotFound : ErrorOf(status);
  const ErrorCode code = CheckOpenedFolder(handle, listedId);
  if (code != 0) {
    FileCalls().close(handle);
    return code;
  }
  folder = reinterpret_cast<FolderHandle>(handle);
  return 0;
}

void CloseFolder(FolderHandle folder) { FileCalls().close(AsHandle(folder)); }

// By the 128-bit number where the file system gives one: ReFS's 64-bit
// numbers need not be unique. Otherwise by the 64-bit one.
bool IdentifyFolder(FolderHandle folder, FolderIdentity& identity) {
  identity.file = WideNumber(AsHandle(folder), identity.volume);
  if (IsKnownFileId(identity.file)) return true;
  BY_HANDLE_FILE_INFORMATION info;
  if (!FileCalls().byHandle(AsHandle(folder), &info)) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.file = NarrowFileId((std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
  return IsKnownFileId(identity.file);
}

// A held folder is open without FILE_SHARE_DELETE: renaming it needs DELETE
// access, which that sharing refuses, so it is where it was opened. Comparing
// file ids here would cost an opening of the name for nothing.
ErrorCode StillListedAs(FolderHandle, const NativeName&, FolderHandle, const FolderIdentity&, bool& same) {
  same = true;
  return 0;
}

std::uint32_t FolderAttributes(FolderHandle folder, const ListedEntry& entry) {
  FILE_ATTRIBUTE_TAG_INFO info = {};
  if (!ReadTag(AsHandle(folder), info)) return entry.attributes;
  return WalkAttributes(info.FileAttributes, info.ReparseTag);
}

// ---- Listing ---------------------------------------------------------------------------

// One batch of the system's answer, in the walk's own compact form: an
// entry's attributes, its number and its name's length, then its name.
struct RecordHeader {
  std::uint32_t attributes;
  std::uint32_t nameUnits;
  std::uint64_t idLow;
  std::uint64_t idHigh;
  std::uint64_t size;
};

struct FolderListing {
  HANDLE folder = nullptr;
  bool foldersOnly = false;
  bool restart = true;
  bool ended = false;
  bool wide = false;  // listed with the 128-bit numbers (FILE_ID_EXTD_DIR_INFO)
  ErrorCode error = 0;
  std::vector<char> records;
  std::size_t position = 0;
};

namespace {

// 64 KiB is the most a share answers at once.
constexpr std::size_t BatchBytes = 64 * 1024;

void KeepRecord(FolderListing& listing, std::uint32_t attributes, std::uint32_t tag, const FileId& id,
                std::int64_t size, const wchar_t* nameStart, std::uint32_t nameBytes) {
  if (listing.foldersOnly && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  const RecordHeader header = {WalkAttributes(attributes, (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? tag : 0),
                               static_cast<std::uint32_t>(nameBytes / sizeof(wchar_t)), id.low, id.high,
                               static_cast<std::uint64_t>(size)};
  const char* name = reinterpret_cast<const char*>(nameStart);
  listing.records.insert(listing.records.end(), reinterpret_cast<const char*>(&header),
                         reinterpret_cast<const char*>(&header + 1));
  listing.records.insert(listing.records.end(), name, name + header.nameUnits * sizeof(wchar_t));
}

void KeepRecord(FolderListing& listing, const FILE_ID_BOTH_DIR_INFO& info) {
  // This class gives a reparse point's tag in place of the size of its extended attributes.
  KeepRecord(listing, info.FileAttributes, info.EaSize, NarrowFileId(static_cast<std::uint64_t>(info.FileId.QuadPart)),
             info.EndOfFile.QuadPart, info.FileName, info.FileNameLength);
}

void KeepRecord(FolderListing& listing, const FILE_ID_EXTD_DIR_INFO& info) {
  KeepRecord(listing, info.FileAttributes, info.ReparsePointTag, FromFileId128(info.FileId), info.EndOfFile.QuadPart,
             info.FileName, info.FileNameLength);
}

template <class Info>
void KeepBatch(FolderListing& listing, const char* at) {
  for (;;) {
    const auto& info = *reinterpret_cast<const Info*>(at);
    KeepRecord(listing, info);
    if (info.NextEntryOffset == 0) break;
    at += info.NextEntryOffset;
  }
}

// Cleared once the system shows that it has no such call at all (Wine).
std::atomic<bool> WideListingKnown{true};

// What a system or a file system without the 128-bit listing answers for it:
// the class unknown before Windows 8 and Server 2012, or not served by the
// file system or the share's server.
bool RefusesTheClass(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_LEVEL || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// A listing's first batch: with the 128-bit numbers where the system and the
// file system give them, the listing then keeping to that class.
bool ReadFirstBatch(FolderListing& listing, void* batch) {
  const auto call = FileCalls().informationByHandle;
  if (WideListingKnown.load(std::memory_order_relaxed)) {
    if (call(listing.folder, FileIdExtdDirectoryRestartInfo, batch, static_cast<DWORD>(BatchBytes))) {
      listing.wide = true;
      return true;
    }
    const DWORD error = GetLastError();
    if (!RefusesTheClass(error)) {
      SetLastError(error);
      return false;
    }
    if (error == ERROR_CALL_NOT_IMPLEMENTED) WideListingKnown.store(false, std::memory_order_relaxed);
  }
  return call(listing.folder, FileIdBothDirectoryRestartInfo, batch, static_cast<DWORD>(BatchBytes)) != 0;
}

// Reads the next batch of entries into the listing's records; false at the
// end, or on an error, which the listing keeps.
bool ReadBatch(FolderListing& listing) {
  // One batch is read at a time on a thread: its buffer serves all of that
  // thread's listings. Its entries are 8-byte aligned, as the classes' are.
  thread_local std::vector<LONGLONG> batch(BatchBytes / sizeof(LONGLONG));
  const bool first = listing.restart;
  listing.restart = false;
  listing.records.clear();
  listing.position = 0;
  const bool read = first ? ReadFirstBatch(listing, batch.data())
                          : FileCalls().informationByHandle(
                                listing.folder, listing.wide ? FileIdExtdDirectoryInfo : FileIdBothDirectoryInfo,
                                batch.data(), static_cast<DWORD>(BatchBytes)) != 0;
  if (!read) {
    const DWORD error = GetLastError();
    // A drive's root lists no "." or "..": when empty, its first answer is "no file".
    if (error != ERROR_NO_MORE_FILES && !(first && error == ERROR_FILE_NOT_FOUND)) listing.error = error;
    return false;
  }
  const char* at = reinterpret_cast<const char*>(batch.data());
  if (listing.wide)
    KeepBatch<FILE_ID_EXTD_DIR_INFO>(listing, at);
  else
    KeepBatch<FILE_ID_BOTH_DIR_INFO>(listing, at);
  return true;
}

}  // namespace

ErrorCode StartListing(FolderHandle folder, bool foldersOnly, FolderListing*& listing) {
  listing = new FolderListing;
  listing->folder = AsHandle(folder);
  listing->foldersOnly = foldersOnly;
  return 0;
}

bool NextEntry(FolderListing* listing, ListedEntry& entry) {
  while (listing->position >= listing->records.size()) {
    if (listing->ended || !ReadBatch(*listing)) {
      listing->ended = true;
      return false;
    }
  }
  RecordHeader header;
  std::memcpy(&header, listing->records.data() + listing->position, sizeof header);
  listing->position += sizeof header;
  entry.name.resize(header.nameUnits);
  if (header.nameUnits != 0)
    std::memcpy(&entry.name[0], listing->records.data() + listing->position, header.nameUnits * sizeof(wchar_t));
  listing->position += header.nameUnits * sizeof(wchar_t);
  entry.attributes = header.attributes;
  entry.id = listing->wide ? WideFileId(header.idLow, header.idHigh) : NarrowFileId(header.idLow);
  entry.size = header.size;
  return true;
}

ErrorCode ListingError(const FolderListing* listing) { return listing->error; }

void EndListing(FolderListing* listing) { delete listing; }

// ---- Removal ---------------------------------------------------------------------------

namespace {

// Cleared when the system does not know FileDispositionInformationEx, by
// whichever thread learns it first.
std::atomic<bool> ExtendedDispositionKnown{true};

NTSTATUS MarkForDeletion(HANDLE entry) {
  IO_STATUS_BLOCK io = {};
  if (ExtendedDispositionKnown.load(std::memory_order_relaxed)) {
    // POSIX semantics take the name away at once, even while others hold
    // the file; read-only is no obstacle, and no attribute is touched.
    nt::DispositionInformationEx extended = {nt::DispositionDelete | nt::DispositionPosixSemantics |
                                             nt::DispositionIgnoreReadOnly};
    const NTSTATUS status =
        FileCalls().setInformation(entry, &io, &extended, sizeof extended, nt::FileDispositionInformationEx);
    if (status == nt::NotImplemented || status == nt::InvalidInfoClass)
      ExtendedDispositionKnown.store(false, std::memory_order_relaxed);
    else if (status != nt::InvalidParameter && status != nt::NotSupported)  // this volume lacks it
      return status;
  }
  FILE_DISPOSITION_INFORMATION plain = {TRUE};
  return FileCalls().setInformation(entry, &io, &plain, sizeof plain, FileDispositionInformation);
}

// The attributes a program may set; the others belong to the file system.
constexpr ULONG SettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

NTSTATUS SetAttributes(HANDLE entry, ULONG attributes) {
  FILE_BASIC_INFORMATION basic = {};  // times of 0 are left as they are
  const ULONG settable = attributes & SettableAttributes;
  basic.FileAttributes = settable == 0 ? FILE_ATTRIBUTE_NORMAL : settable;
  IO_STATUS_BLOCK io = {};
  return FileCalls().setInformation(entry, &io, &basic, sizeof basic, FileBasicInformation);
}

// A read-only entry, on a system that cannot ignore the attribute: cleared
// through the entry's own handle. The file's other names (hard links) share
// its attributes, so they get theirs back, and a deletion that still fails
// leaves it as it was.
NTSTATUS DeleteReadOnly(HANDLE entry) {
  IO_STATUS_BLOCK io = {};
  FILE_BASIC_INFORMATION basic = {};
  FILE_STANDARD_INFORMATION standard = {};
  if (FileCalls().queryInformation(entry, &io, &basic, sizeof basic, FileBasicInformation) != nt::Success ||
      FileCalls().queryInformation(entry, &io, &standard, sizeof standard, FileStandardInformation) != nt::Success ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY))
    return nt::CannotDelete;
  const NTSTATUS cleared = SetAttributes(entry, basic.FileAttributes & ~ULONG(FILE_ATTRIBUTE_READONLY));
  if (cleared != nt::Success) return cleared;
  const NTSTATUS status = MarkForDeletion(entry);
  if (status != nt::Success || standard.NumberOfLinks > 1) SetAttributes(entry, basic.FileAttributes);
  return status;
}

// Opens an entry for its removal, with the right to clear its read-only
// attribute where the entry's security grants it.
NTSTATUS OpenForRemoval(HANDLE folder, const NativeName& name, ULONG kind, HANDLE& entry, bool& canClear) {
  const ACCESS_MASK access = DELETE | FILE_READ_ATTRIBUTES | (kind == FILE_DIRECTORY_FILE ? FILE_LIST_DIRECTORY : 0);
  canClear = true;
  NTSTATUS status = OpenRelative(folder, name, access | FILE_WRITE_ATTRIBUTES, ShareAll, kind, entry);
  if (status == nt::AccessDenied) {
    canClear = false;
    status = OpenRelative(folder, name, access, ShareAll, kind, entry);
  }
  return status;
}

NTSTATUS RemoveOpened(HANDLE entry, bool canClear) {
  const NTSTATUS status = MarkForDeletion(entry);
  return status == nt::CannotDelete && canClear ? DeleteReadOnly(entry) : status;
}

bool IsPendingDeletion(HANDLE folder, const NativeName& name) {
  HANDLE entry = nullptr;
  const NTSTATUS status = OpenRelative(folder, name, FILE_READ_ATTRIBUTES, ShareAll, 0, entry);
  if (status == nt::DeletePending) return true;
  if (status != nt::Success) return false;
  FILE_STANDARD_INFORMATION standard = {};
  IO_STATUS_BLOCK io = {};
  const bool pending = FileCalls().queryInformation(entry, &io, &standard, sizeof standard, FileStandardInformation) ==
                           nt::Success && standard.DeletePending;
  FileCalls().close(entry);
  return pending;
}

// True when everything still in the folder is already on its way out:
// entries that others hold keep their names until they let them go.
bool HoldsOnlyPendingEntries(HANDLE folder) {
  FolderListing listing;
  listing.folder = folder;
  ListedEntry entry;
  bool any = false;
  while (NextEntry(&listing, entry)) {
    const bool dot = entry.name == L"." || entry.name == L"..";
    if (dot) continue;
    if (!IsPendingDeletion(folder, entry.name)) return false;
    any = true;
  }
  return any && listing.error == 0;
}

// Entries pending deletion usually go within moments of their last handle.
constexpr int PendingRetries = 20;
constexpr int PendingPauseMilliseconds = 50;

NTSTATUS RemoveOpenedFolder(HANDLE folder, bool canClear) {
  NTSTATUS status = RemoveOpened(folder, canClear);
  for (int retry = 0; status == nt::DirectoryNotEmpty && retry < PendingRetries && HoldsOnlyPendingEntries(folder);
       ++retry) {
    PauseMilliseconds(PendingPauseMilliseconds);
    status = RemoveOpened(folder, canClear);
  }
  return status;
}

// A folder entry that mounts a volume: its reparse data, read without
// following it, names the volume.
bool IsVolumeMountPoint(HANDLE entry) {
  FILE_ATTRIBUTE_TAG_INFO info = {};
  if (!ReadTag(entry, info) || info.ReparseTag != IO_REPARSE_TAG_MOUNT_POINT) return false;
  std::string data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, '\0');
  DWORD got = 0;
  if (!FileCalls().deviceIoControl(entry, FSCTL_GET_REPARSE_POINT, nullptr, 0, &data[0],
                                   static_cast<DWORD>(data.size()), &got, nullptr))
    return false;
  data.resize(got);
  return MountsAVolume(data);
}

}  // namespace

bool MountsAVolume(const std::string& data) {
  // The reparse data's header (tag, length, reserved), then the mount point's
  // offsets and lengths in bytes, then the names they point into.
  constexpr std::size_t Header = 8, Offsets = 8;
  if (data.size() < Header + Offsets) return false;
  auto word = [&](std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(data[at])) | std::uint32_t(static_cast<unsigned char>(data[at + 1])) << 8;
  };
  const std::uint32_t tag = word(0) | word(2) << 16;
  const std::size_t offset = word(Header), length = word(Header + 2);
  if (tag != IO_REPARSE_TAG_MOUNT_POINT || Header + Offsets + offset + length > data.size()) return false;
  static const char16_t prefix[] = u"\\??\\Volume{";
  const std::size_t prefixUnits = sizeof prefix / sizeof prefix[0] - 1;
  if (length < prefixUnits * 2) return false;
  for (std::size_t i = 0; i < prefixUnits; ++i)
    if (word(Header + Offsets + offset + 2 * i) != prefix[i]) return false;
  return true;
}

ErrorCode DeleteFileIn(FolderHandle folder, const NativeName& name) {
  HANDLE entry = nullptr;
  bool canClear = false;
  NTSTATUS status = OpenForRemoval(AsHandle(folder), name, FILE_NON_DIRECTORY_FILE, entry, canClear);
  if (IsGone(status)) return ErrorFileNotFound;
  if (status != nt::Success) return ErrorOf(status);
  status = RemoveOpened(entry, canClear);
  FileCalls().close(entry);
  return status == nt::Success ? 0 : ErrorOf(status);
}

ErrorCode RemoveFolderIn(FolderHandle folder, const NativeName& name) {
  HANDLE entry = nullptr;
  bool canClear = false;
  NTSTATUS status = OpenForRemoval(AsHandle(folder), name, FILE_DIRECTORY_FILE, entry, canClear);
  if (IsGone(status)) return ErrorPathNotFound;
  if (status != nt::Success) return ErrorOf(status);
  // Removing it would unmount a volume that is not the bin's to give up.
  if (IsVolumeMountPoint(entry)) {
    FileCalls().close(entry);
    return ErrorMountPoint;
  }
  status = RemoveOpenedFolder(entry, canClear);
  FileCalls().close(entry);
  return status == nt::Success ? 0 : ErrorOf(status);
}

