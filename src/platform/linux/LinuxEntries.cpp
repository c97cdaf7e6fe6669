// Linux: what an entry holds, read from its folder by name and never
// through a link: its size, its change time, the start of a small file.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "platform/linux/LinuxEntries.h"
#include "platform/linux/LinuxErrno.h"

namespace {

constexpr std::int64_t UnixEpochInFileTime = 11644473600LL * 10000000LL;

ErrorCode StatEntry(FolderHandle folder, const char* name, struct stat& info) {
  if (fstatat(static_cast<int>(folder), name, &info, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  return ErrorFromErrno(errno, false);
}

}  // namespace

ErrorCode FileSizeIn(FolderHandle folder, const ListedEntry& entry, std::uint64_t& size) {
  struct stat info;
  const ErrorCode code = StatEntry(folder, entry.name.c_str(), info);
  if (code != 0) return code;
  size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  return 0;
}

ErrorCode ChangeTimeOf(const struct stat& info, std::int64_t& fileTime) {
  // A change time of 0 is one the file system does not keep (a share of a
  // FAT disk gives 1601, before 1970): the entry's age is unknown.
  if (info.st_ctim.tv_sec <= 0) return ErrorTimeNotKept;
  fileTime = UnixEpochInFileTime + std::int64_t(info.st_ctim.tv_sec) * 10000000LL + info.st_ctim.tv_nsec / 100;
  return 0;
}

ErrorCode ChangeTimeIn(FolderHandle folder, const NativeName& name, std::int64_t& fileTime) {
  struct stat info;
  const ErrorCode code = StatEntry(folder, name.c_str(), info);
  if (code != 0) return code;
  return ChangeTimeOf(info, fileTime);
}

ErrorCode ReadFileStartIn(FolderHandle folder, const NativeName& name, std::size_t limit, std::string& bytes) {
  bytes.clear();
  // Non-blocking, so that a pipe put in a bin cannot hold the run; refused below.
  // A record may be a hard link to a file outside the bin: its access time
  // stays as it was, where the system lets the sweep ask for that.
  constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = openat(static_cast<int>(folder), name.c_str(), flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = openat(static_cast<int>(folder), name.c_str(), flags);
  if (fd < 0) return ErrorFromErrno(errno, false);
  struct stat info;
  ErrorCode code = 0;
  if (fstat(fd, &info) != 0)
    code = ErrorFromErrno(errno, false);
  else if (!S_ISREG(info.st_mode))
    code = ErrorFromErrno(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, false);
  bytes.resize(limit);
  std::size_t done = 0;
  while (code == 0 && done < limit) {
    const ssize_t got = ::read(fd, &bytes[done], limit - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) code = ErrorFromErrno(errno, false);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(code == 0 ? done : 0);
  return code;
}
