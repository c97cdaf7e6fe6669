// The run's journal on Linux: a file held by an flock for as long as its run
// lives. The kernel lets go of the lock when the process ends, however it
// ends, so a journal whose lock can be taken is one that its run left.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../Texts.h"
#include "LinuxFiles.h"
#include "Platform.h"

namespace {

std::string NativePath(const Text& path) { return TextToUtf8(path, InvalidBytes::Keep); }

// True when `fd` is still the file at `path`: a journal removed by the run
// that took it up, after we opened it, is no longer anybody's account.
bool StillAt(int fd, const std::string& path) {
  struct stat held, current;
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &current) == 0 && held.st_ino == current.st_ino &&
         held.st_dev == current.st_dev;
}

// Gives the new file its name only when no file has it, so that a journal
// left by a dead run of the same process number is never replaced.
bool NameWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without that kind of renaming: a link cannot replace either.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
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

FileOutcome CreateJournal(const Text& path, const std::string& firstBytes, JournalHandle& journal) {
  // Made and locked under a name of its own first: at its journal's name it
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
  journal = fd;
  return FileOutcome::Done;
}

bool AppendToJournal(JournalHandle journal, const std::string& bytes) {
  return WriteAllTo(static_cast<int>(journal), bytes);
}

FileOutcome HoldLeftJournal(const Text& path, JournalHandle& journal, std::string& bytes) {
  bytes.clear();
  const std::string native = NativePath(path);
  const int fd = open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileOutcome::Absent : FileOutcome::Failed;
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
  journal = fd;
  return FileOutcome::Done;
}

void ReleaseJournal(const Text& path, JournalHandle journal, bool remove) {
  if (remove) unlink(NativePath(path).c_str());
  ::close(static_cast<int>(journal));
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
