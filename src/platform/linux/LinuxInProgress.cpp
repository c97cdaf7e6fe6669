// The run's file in progress on Linux: a file held by an flock for as long as its run
// lives. The kernel lets go of the lock when the process ends, however it
// ends, so a file in progress whose lock can be taken is one that its run left.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/LinuxFiles.h"
#include "text/Texts.h"

namespace {

std::string NativePath(const Text& path) { return TextToUtf8(path, InvalidBytes::Keep); }

// True when `fd` is still the file at `path`: a file in progress removed by the run
// that took it up, after we opened it, is no longer anybody's account.
bool StillAt(int fd, const std::string& path) {
  struct stat held, current;
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &current) == 0 && held.st_ino == current.st_ino &&
         held.st_dev == current.st_dev;
}

// Gives the new file its name only when no file has it, so that a file in progress
// left by a dead run of the same process number is never replaced.
bool NameWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without that kind of renaming: a link cannot replace either.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

// A file in progress is a plain file of this account's (root's when run by root), with
// one name: another account's file, or a link to some file, is not taken up.
bool IsOwnFileInProgress(int fd) {
  struct stat held;
  return fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() && held.st_nlink == 1;
}

// True when `gid` is the account's own group, as user private groups are:
// its primary group, of its name, with no other member listed.
bool IsOwnPrivateGroup(gid_t gid) {
  std::vector<char> buffer(16384);
  struct passwd user, *foundUser = nullptr;
  struct group group, *foundGroup = nullptr;
  if (getpwuid_r(geteuid(), &user, buffer.data(), buffer.size() / 2, &foundUser) != 0 || foundUser == nullptr)
    return false;
  if (user.pw_gid != gid) return false;
  char* groupBuffer = buffer.data() + buffer.size() / 2;
  if (getgrgid_r(gid, &group, groupBuffer, buffer.size() / 2, &foundGroup) != 0 || foundGroup == nullptr)
    return false;
  const bool othersListed = group.gr_mem != nullptr && group.gr_mem[0] != nullptr &&
                            !(std::strcmp(group.gr_mem[0], user.pw_name) == 0 && group.gr_mem[1] == nullptr);
  return std::strcmp(group.gr_name, user.pw_name) == 0 && !othersListed;
}

void FlushFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

}  // namespace

FileOutcome CreateFileInProgress(const Text& path, const std::string& firstBytes, FileInProgressHandle& inProgress) {
  // Made and locked under a name of its own first: at its file in progress's name it
  // is never seen without its lock.
  const std::string final = NativePath(path);
  const std::string fresh = final + ".new";
  const int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return FileOutcome::Failed;
  const bool made = flock(fd, LOCK_EX | LOCK_NB) == 0 && WriteAllTo(fd, firstBytes) && fsync(fd) == 0 &&
                    NameWithoutReplacing(fresh, final);
  if (!made) {
    unlink(fresh.c_str());
    ::close(fd);
    return FileOutcome::Failed;
  }
  FlushFolderOf(final);
  inProgress = fd;
  return FileOutcome::Done;
}

bool WriteToFileInProgress(FileInProgressHandle inProgress, const std::string& bytes) {
  return WriteAllTo(static_cast<int>(inProgress), bytes);
}

FileOutcome HoldLeftFileInProgress(const Text& path, FileInProgressHandle& inProgress, std::string& bytes) {
  bytes.clear();
  const std::string native = NativePath(path);
  // Without waiting: a pipe put in its place would hold the run forever.
  const int fd = open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileOutcome::Absent : errno == ELOOP ? FileOutcome::Foreign : FileOutcome::Failed;
  if (!IsOwnFileInProgress(fd)) {
    ::close(fd);
    return FileOutcome::Foreign;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK || error == EINTR ? FileOutcome::Busy : FileOutcome::Failed;
  }
  if (!StillAt(fd, native)) {
    ::close(fd);
    return FileOutcome::Absent;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return FileOutcome::Failed;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  inProgress = fd;
  return FileOutcome::Done;
}

void ReleaseFileInProgress(const Text& path, FileInProgressHandle inProgress, bool remove) {
  if (remove) unlink(NativePath(path).c_str());
  ::close(static_cast<int>(inProgress));
}

std::vector<Text> FileNamesIn(const Text& folder) {
  std::vector<Text> names;
  DIR* listing = opendir(NativePath(folder).c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    names.push_back(Utf8ToText(entry->d_name, InvalidBytes::Keep));
  }
  closedir(listing);
  return names;
}

bool OthersMayWriteIn(const Text& folder) {
  struct stat info;
  if (stat(NativePath(folder).c_str(), &info) != 0) return false;
  // Its owner may change its mode at any time. A sticky folder (/tmp) still
  // lets others make files under names a run uses: it counts as open.
  if (info.st_uid != geteuid() && info.st_uid != 0) return true;
  if (info.st_mode & S_IWOTH) return true;
  if (!(info.st_mode & S_IWGRP)) return false;
  // With an ACL the group bits are its mask: named users or groups may write.
  const bool acl = getxattr(NativePath(folder).c_str(), "system.posix_acl_access", nullptr, 0) > 0;
  return acl || !IsOwnPrivateGroup(info.st_gid);
}
