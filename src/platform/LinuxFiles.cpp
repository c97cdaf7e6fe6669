// Linux: whole files for the run log, written through a temporary file, and
// the lock that overlapping runs share.
#include "LinuxFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LinuxLocale.h"
#include "Platform.h"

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
  const int fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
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

FileOutcome ReplaceFileWith(const Text& tempPath, const Text& path, const std::string& bytes) {
  const std::string temp = NativePath(tempPath);
  const std::string target = NativePath(path);
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return FileOutcome::Failed;
  struct stat previous;
  if (stat(target.c_str(), &previous) == 0) fchmod(fd, previous.st_mode & 07777);  // keep its access rights
  const bool written = WriteAllTo(fd, bytes) && fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    return FileOutcome::Failed;
  }
  // The new name must reach the disk too.
  const int folder = open(ParentOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    ::close(folder);
  }
  return FileOutcome::Done;
}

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
