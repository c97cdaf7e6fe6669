// Linux: the folder walk on open descriptors, each entry reached from its
// folder by name; hidden and system come from the user.DOSATTRIB attribute
// that Samba and Wine write.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/DosAttrib.h"
#include "platform/linux/LinuxErrno.h"
#include "platform/linux/LinuxLocale.h"

namespace {

// Folders listed once need to be wound back before they are listed again.
// One flag per descriptor number, set and read on several threads at once:
// in blocks made on first need and never moved or freed, so that no flag
// moves under another thread. A descriptor past the last block is always
// wound back.
constexpr std::size_t FlagsPerBlock = 4096;
constexpr std::size_t FlagBlocks = 256;  // 1,048,576 descriptors, Linux's usual most
struct FlagBlock {
  std::atomic<bool> listed[FlagsPerBlock];
};
std::atomic<FlagBlock*> ListedFlags[FlagBlocks];

// The flag of `folder`, null when it has none; with `make` its block is made.
std::atomic<bool>* ListedFlag(FolderHandle folder, bool make) {
  const auto index = static_cast<std::size_t>(folder);
  if (folder < 0 || index >= FlagsPerBlock * FlagBlocks) return nullptr;
  std::atomic<FlagBlock*>& slot = ListedFlags[index / FlagsPerBlock];
  FlagBlock* block = slot.load(std::memory_order_acquire);
  if (block == nullptr && make) {
    auto* made = new FlagBlock();
    if (slot.compare_exchange_strong(block, made, std::memory_order_acq_rel))
      block = made;
    else
      delete made;  // another thread's block came first, and is now `block`
  }
  return block == nullptr ? nullptr : &block->listed[index % FlagsPerBlock];
}

void SetListed(FolderHandle folder, bool listed) {
  if (std::atomic<bool>* flag = ListedFlag(folder, listed)) flag->store(listed, std::memory_order_relaxed);
}

bool MayBeListed(FolderHandle folder) {
  if (folder < 0) return false;
  if (static_cast<std::size_t>(folder) >= FlagsPerBlock * FlagBlocks) return true;
  const std::atomic<bool>* flag = ListedFlag(folder, false);
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

constexpr std::size_t ListingBufferSize = 65536;

}  // namespace

struct FolderListing {
  FolderHandle folder = NoFolder;
  bool foldersOnly = false;
  bool ended = false;
  ErrorCode error = 0;      // what cut the listing short
  std::vector<char> chunk;  // entries read from the system, not yet returned
  std::size_t position = 0;
};

namespace {

struct LinuxDirent {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

std::uint32_t AttributesByStat(FolderHandle folder, const char* name) {
  struct stat info;
  if (fstatat(static_cast<int>(folder), name, &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISDIR(info.st_mode)) return AttributeDirectory;
  if (S_ISLNK(info.st_mode)) return AttributeReparsePoint;
  return 0;
}

std::uint32_t AttributesOfType(FolderHandle folder, unsigned char type, const char* name) {
  if (type == DT_DIR) return AttributeDirectory;
  // A link is an entry of its own, whatever it leads to: its target is never
  // looked at, so that it tells nothing of what lies there and cannot hang.
  if (type == DT_LNK) return AttributeReparsePoint;
  if (type == DT_UNKNOWN) return AttributesByStat(folder, name);
  return 0;
}

// Reads the next batch of entries into the listing's own chunk, keeping only
// those the caller asked for. False at the end or on an error.
bool ReadChunk(FolderListing& listing) {
  // One buffer per thread: each fills it and copies out what it keeps. Left
  // uninitialised, it takes memory only where the system writes: a small
  // folder's listing fills a page of it, not the whole.
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer.reset(new char[ListingBufferSize]);
  listing.chunk.clear();
  listing.position = 0;
  while (listing.chunk.empty()) {
    const long got = getdents64(static_cast<int>(listing.folder), buffer.get(), ListingBufferSize);
    // A folder removed while it was held (by its owner, or another sweep)
    // answers ENOENT: nothing is left in it, which is the listing's end.
    if (got < 0 && errno != ENOENT) listing.error = ErrorFromErrno(errno, true);
    if (got <= 0) return false;
    for (long offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer.get() + offset);
      const bool wanted = !listing.foldersOnly || entry->type == DT_DIR || entry->type == DT_UNKNOWN;
      if (wanted) listing.chunk.insert(listing.chunk.end(), buffer.get() + offset, buffer.get() + offset + entry->length);
      offset += entry->length;
    }
  }
  return true;
}

bool ReadDosAttrib(FolderHandle folder, std::string& value) {
  char buffer[256];
  const ssize_t got = fgetxattr(static_cast<int>(folder), "user.DOSATTRIB", buffer, sizeof buffer);
  if (got < 0) return false;
  value.assign(buffer, static_cast<std::size_t>(got));
  return true;
}

// True when `opened` is not on the mount of `parent`, or is the root of one
// (a bind mount of the same file system has the same device).
bool CrossesMount(int parent, int opened) {
  struct statx above, below;
  const unsigned mask = STATX_MNT_ID;
  if (statx(parent, "", AT_EMPTY_PATH, mask, &above) != 0 || statx(opened, "", AT_EMPTY_PATH, mask, &below) != 0)
    return false;
  if ((below.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (below.stx_attributes & STATX_ATTR_MOUNT_ROOT))
    return true;
  if ((above.stx_mask & below.stx_mask & STATX_MNT_ID) && above.stx_mnt_id != below.stx_mnt_id) return true;
  return above.stx_dev_major != below.stx_dev_major || above.stx_dev_minor != below.stx_dev_minor;
}

// Opens a folder below `parent` on the same mount only. openat2 refuses a
// mount point without entering it, so a mount that stops answering is never
// touched; older kernels open it and compare mounts afterwards.
int OpenOnSameMountWith(int parent, const char* name, int flags) {
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, parent, name, &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  const int opened = openat(parent, name, flags);
  if (opened >= 0 && CrossesMount(parent, opened)) {
    ::close(opened);
    errno = EXDEV;
    return -1;
  }
  return opened;
}

// Where the system lets the sweep (its owner, or root), a folder is opened
// without changing its access time: a sweep, /L included, leaves no trace of
// having listed a pupil's folders. Elsewhere it is opened as usual.
int OpenOnSameMount(int parent, const char* name) {
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int fd = OpenOnSameMountWith(parent, name, flags | O_NOATIME);
  if (fd >= 0 || errno != EPERM) return fd;
  return OpenOnSameMountWith(parent, name, flags);
}

int OpenTopWithoutAccessTime(const char* path) {
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const int fd = open(path, flags | O_NOATIME);
  if (fd >= 0 || errno != EPERM) return fd;
  return open(path, flags);
}

// Whether entry `name` of `folder` has another file system mounted on it,
// told without entering it where the kernel allows.
bool IsMountPoint(int folder, const char* name) {
  const int fd = OpenOnSameMount(folder, name);
  if (fd >= 0) ::close(fd);
  return fd < 0 && errno == EXDEV;
}

}  // namespace

// A relative target stays relative: the system resolves it once, at its opening.
Text FullTargetPath(const Text& typed) { return typed; }

ErrorCode OpenTopFolder(const Text& path, FolderHandle& folder) {
  const int fd = OpenTopWithoutAccessTime(NativePath(path).c_str());
  if (fd < 0) return ErrorFromErrno(errno, true);
  folder = fd;
  SetListed(folder, false);
  return 0;
}

bool (*BeforeSubFolderOpens)(FolderHandle, const NativeName&) = nullptr;

// The listing's d_ino is no check here, since overlays and mount points show
// another number: O_NOFOLLOW and the mount checks refuse what was swapped in.
ErrorCode OpenSubFolder(FolderHandle parent, const NativeName& name, FolderHandle& folder, FileId) {
  if (BeforeSubFolderOpens != nullptr && BeforeSubFolderOpens(parent, name)) return ErrorFromErrno(ELOOP, true);
  const int fd = OpenOnSameMount(static_cast<int>(parent), name.c_str());
  if (fd < 0) {
    // A link is refused as one, not as a folder that is not a folder.
    const int error = errno;
    if (error == EXDEV) return ErrorMountPoint;
    if (error == ENOTDIR && (AttributesByStat(parent, name.c_str()) & AttributeReparsePoint))
      return ErrorFromErrno(ELOOP, true);
    return ErrorFromErrno(error, true);
  }
  folder = fd;
  SetListed(folder, false);
  return 0;
}

bool IdentifyFolder(FolderHandle folder, FolderIdentity& identity) {
  struct stat info;
  if (fstat(static_cast<int>(folder), &info) != 0) return false;
  identity.volume = static_cast<std::uint64_t>(info.st_dev);
  identity.file = NarrowFileId(static_cast<std::uint64_t>(info.st_ino));
  return IsKnownFileId(identity.file);
}

ErrorCode StillListedAs(FolderHandle parent, const NativeName& name, FolderHandle folder,
                        const FolderIdentity& identity, bool& same) {
  same = false;
  struct stat listed;
  if (fstatat(static_cast<int>(parent), name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return ErrorFromErrno(errno, true);
    // No entry there: moved away, unless the folder is no longer anywhere (a
    // removed folder has no link left), removed by someone else once empty.
    struct stat held;
    same = fstat(static_cast<int>(folder), &held) == 0 && held.st_nlink == 0;
    return 0;
  }
  same = static_cast<std::uint64_t>(listed.st_dev) == identity.volume &&
         NarrowFileId(static_cast<std::uint64_t>(listed.st_ino)) == identity.file;
  return 0;
}

void CloseFolder(FolderHandle folder) {
  SetListed(folder, false);
  ::close(static_cast<int>(folder));
}

ErrorCode StartListing(FolderHandle folder, bool foldersOnly, FolderListing*& listing) {
  if (MayBeListed(folder) && lseek(static_cast<int>(folder), 0, SEEK_SET) != 0)
    return ErrorFromErrno(errno, true);
  SetListed(folder, true);
  listing = new FolderListing;
  listing->folder = folder;
  listing->foldersOnly = foldersOnly;
  return 0;
}

bool NextEntry(FolderListing* listing, ListedEntry& entry) {
  if (listing->position >= listing->chunk.size()) {
    if (listing->ended || !ReadChunk(*listing)) {
      listing->ended = true;
      return false;
    }
  }
  const auto* record = reinterpret_cast<const LinuxDirent*>(listing->chunk.data() + listing->position);
  listing->position += record->length;
  entry.name.assign(record->name);
  entry.attributes = AttributesOfType(listing->folder, record->type, record->name);
  return true;
}

ErrorCode ListingError(const FolderListing* listing) { return listing->error; }

void EndListing(FolderListing* listing) { delete listing; }

std::uint32_t FolderAttributes(FolderHandle folder, const ListedEntry& entry) {
  std::uint32_t attributes = entry.attributes;
  std::string value;
  std::uint32_t dos = 0;
  if (ReadDosAttrib(folder, value) && ParseDosAttrib(value, dos))
    attributes |= dos & (AttributeReadOnly | AttributeHidden | AttributeSystem);
  return attributes;
}

ErrorCode DeleteFileIn(FolderHandle folder, const NativeName& name) {
  if (unlinkat(static_cast<int>(folder), name.c_str(), 0) == 0) return 0;
  return ErrorFromErrno(errno, false);
}

ErrorCode RemoveFolderIn(FolderHandle folder, const NativeName& name) {
  if (unlinkat(static_cast<int>(folder), name.c_str(), AT_REMOVEDIR) == 0) return 0;
  const int error = errno;
  // A folder swapped for a link meanwhile: the link goes, as any link in a bin.
  if (error == ENOTDIR && (AttributesByStat(folder, name.c_str()) & AttributeReparsePoint) &&
      unlinkat(static_cast<int>(folder), name.c_str(), 0) == 0)
    return 0;
  // A mount point is busy for good: no session closing will free it.
  if (error == EBUSY && IsMountPoint(static_cast<int>(folder), name.c_str())) return ErrorMountPoint;
  return ErrorFromErrno(error, true);
}

