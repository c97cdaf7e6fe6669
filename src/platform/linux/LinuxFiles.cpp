// Linux: whole files for the run log, a day's file replaced through a
// temporary one that carries what was set on it, and the lock that
// overlapping runs share.
#include "platform/linux/LinuxFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "platform/linux/LinuxLocale.h"

namespace {

constexpr std::uint64_t SmallFileLimit = 1 << 20;

// Reads the whole file, which may have grown since its size was taken;
// false on an error or when it reaches `limit` bytes.
bool ReadAll(int fd, std::string& bytes, std::size_t size, std::uint64_t limit) {
  bytes.resize(size);
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 65536);  // the file may have grown
    const ssize_t got = ::read(fd, &bytes[done], bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
    if (done >= limit) return false;
  }
  bytes.resize(done);
  return true;
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

bool WriteAllTo(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

std::string ReadSmallFile(const std::string& path) {
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && std::uint64_t(info.st_size) < SmallFileLimit)
    if (!ReadAll(fd, content, static_cast<std::size_t>(info.st_size), SmallFileLimit)) content.clear();
  ::close(fd);
  return content;
}

FileOutcome ReadWholeFile(const Text& path, std::uint64_t sizeLimit, std::string& bytes) {
  bytes.clear();
  // Not blocking: a pipe put in the file's place would wait for a writer for ever.
  const int fd = open(NativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileOutcome::Absent : FileOutcome::Failed;
  struct stat info;
  FileOutcome outcome = FileOutcome::Failed;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size >= sizeLimit) {
      outcome = FileOutcome::TooLarge;
    } else {
      // Room for a run's lines after the content, so that adding them copies nothing.
      bytes.reserve(static_cast<std::size_t>(size) + (1u << 20));
      if (ReadAll(fd, bytes, static_cast<std::size_t>(size), sizeLimit))
        outcome = FileOutcome::Done;
      else
        outcome = bytes.size() >= sizeLimit ? FileOutcome::TooLarge : FileOutcome::Failed;
    }
  }
  ::close(fd);
  if (outcome != FileOutcome::Done) std::string().swap(bytes);
  return outcome;
}

FileOutcome OpenToRead(const Text& path, std::uint64_t sizeLimit, ReadHandle& file) {
  // Not blocking: a pipe put in the file's place would wait for a writer for ever.
  const int fd = open(NativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileOutcome::Absent : FileOutcome::Failed;
  struct stat info;
  FileOutcome outcome = FileOutcome::Failed;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    outcome = static_cast<std::uint64_t>(info.st_size) >= sizeLimit ? FileOutcome::TooLarge : FileOutcome::Done;
  if (outcome != FileOutcome::Done) {
    ::close(fd);
    return outcome;
  }
  file = fd;
  return FileOutcome::Done;
}

bool ReadPiece(ReadHandle file, std::size_t most, std::string& piece) {
  piece.resize(most);
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(file), &piece[0], most);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      piece.clear();
      return false;
    }
    piece.resize(static_cast<std::size_t>(got));
    return true;
  }
}

void CloseReadFile(ReadHandle file) { ::close(static_cast<int>(file)); }

namespace {

constexpr const char* AclAttribute = "system.posix_acl_access";
// A list or a value that keeps growing between its size and its reading is
// given up after so many tries.
constexpr int SizeTries = 8;

// The names of `fd`'s extended attributes, each ending in a NUL; false when
// they cannot be listed on a file system that has them.
bool ListAttributes(int fd, std::string& names) {
  for (int tries = 0; tries < SizeTries; ++tries) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // none on this file system
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : flistxattr(fd, &names[0], names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: the list grew meanwhile
  }
  return false;
}

bool ReadAttribute(int fd, const char* name, std::string& value) {
  for (int tries = 0; tries < SizeTries; ++tries) {
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : fgetxattr(fd, name, &value[0], value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// Every extended attribute of `from` onto `to`. One the system refuses to
// read or set (a label of another's policy, a namespace kept for root) is
// left out, except the ACL: without it the log could be open to more people
// than the administrator allowed.
bool CopyAttributes(int from, int to) {
  std::string names, value;
  if (!ListAttributes(from, names)) return false;
  std::size_t at = 0;
  for (std::size_t end; (end = names.find('\0', at)) != std::string::npos; at = end + 1) {
    const std::string name = names.substr(at, end - at);
    const bool copied =
        ReadAttribute(from, name.c_str(), value) && fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0;
    if (!copied && name == AclAttribute) return false;
  }
  return true;
}

// Owner and group, mode, then the attributes (the ACL among them) of the day's
// file onto the new one; each only where it differs, so that a file system
// that keeps no owner or mode of its own does not refuse the copy.
bool CopyFileSettings(int from, int to) {
  struct stat wanted, now;
  if (fstat(from, &wanted) != 0 || fstat(to, &now) != 0) return false;
  if ((wanted.st_uid != now.st_uid || wanted.st_gid != now.st_gid) && fchown(to, wanted.st_uid, wanted.st_gid) != 0)
    return false;
  if ((wanted.st_mode & 07777) != (now.st_mode & 07777) && fchmod(to, wanted.st_mode & 07777) != 0) return false;
  return CopyAttributes(from, to);
}

// The day's file as it stands, opened to read what was set on it: -1 and
// `absent` when there is none. A pipe put there cannot hold the open.
int OpenReplaced(const std::string& path, bool& absent) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  absent = fd < 0 && errno == ENOENT;
  struct stat info;
  if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

FileOutcome CreateReplacement(const Text& tempPath, const Text& path, WriteHandle& file) {
  const std::string temp = NativePath(tempPath);
  bool absent = false;
  const int replaced = OpenReplaced(NativePath(path), absent);
  if (replaced < 0 && !absent) return FileOutcome::Failed;
  // A file left by a run killed here may carry settings of its own.
  unlink(temp.c_str());
  // A first file gets the usual rights; a replacement none beyond its
  // owner's until it has the day's file's own.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, absent ? 0666 : 0600);
  const bool settled = fd >= 0 && (absent || CopyFileSettings(replaced, fd));
  if (replaced >= 0) ::close(replaced);
  if (!settled) {
    if (fd >= 0) {
      ::close(fd);
      unlink(temp.c_str());
    }
    return FileOutcome::Failed;
  }
  file = fd;
  return FileOutcome::Done;
}

bool WriteToFile(WriteHandle file, const std::string& bytes) { return WriteAllTo(static_cast<int>(file), bytes); }

bool FlushToDisk(WriteHandle file) { return fsync(static_cast<int>(file)) == 0; }

bool CloseWrittenFile(WriteHandle file) { return ::close(static_cast<int>(file)) == 0; }

FileOutcome PutReplacementInPlace(const Text& tempPath, const Text& path) {
  const std::string target = NativePath(path);
  if (rename(NativePath(tempPath).c_str(), target.c_str()) != 0) return FileOutcome::Failed;
  // The new name must reach the disk too.
  const int folder = open(ParentOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    ::close(folder);
  }
  return FileOutcome::Done;
}

void RemoveFile(const Text& path) { unlink(NativePath(path).c_str()); }

FileOutcome CreateNewFile(const Text& path, const std::string& bytes) {
  const std::string native = NativePath(path);
  const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return FileOutcome::Failed;
  const bool written = WriteAllTo(fd, bytes) && fsync(fd) == 0;
  if (::close(fd) != 0 || !written) {
    unlink(native.c_str());  // a file cut short would pass for the run's whole account
    return FileOutcome::Failed;
  }
  return FileOutcome::Done;
}

FileOutcome TryLock(const Text& lockPath, LockHandle& lock) {
  const std::string path = NativePath(lockPath);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return FileOutcome::Failed;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK || error == EINTR ? FileOutcome::Busy : FileOutcome::Failed;
  }
  // The holder before us removes the file as it lets go: a lock on a file
  // that is no longer the one at that path holds nothing.
  struct stat held, current;
  if (fstat(fd, &held) != 0 || stat(path.c_str(), &current) != 0 || held.st_ino != current.st_ino ||
      held.st_dev != current.st_dev) {
    ::close(fd);
    return FileOutcome::Busy;
  }
  lock = fd;
  return FileOutcome::Done;
}

void Unlock(const Text& lockPath, LockHandle lock) {
  unlink(NativePath(lockPath).c_str());
  ::close(static_cast<int>(lock));
}
