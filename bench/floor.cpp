// The floor: the least a sweep can ask of Linux on the benchmark's trees,
// timed so that the other figures have something to be measured against.
//
//   floor ROOT
//
// A listing is openat (relative to the parent, O_NOFOLLOW), getdents64 until
// it returns nothing, and close; a deleted file is one unlinkat, a deleted
// folder its listing and one unlinkat(AT_REMOVEDIR); a folder named
// $RECYCLE.BIN (ASCII case folded) costs one fgetxattr of user.DOSATTRIB on
// the descriptor its listing opens anyway. Ordinary files cost nothing: their
// type comes with the listing. Bins are emptied down to their top-level
// desktop.ini; a bin holding only desktop.ini and Thumbs.db is left alone.
// No log, no messages: it is a yardstick, not a tool.
//
// Built by bench/run.py with g++ -O2; POSIX and the C++ standard library only.
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string name;
  bool folder;
};

bool SameAscii(const std::string& name, const char* ascii) {
  if (name.size() != std::strlen(ascii)) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    char d = ascii[i];
    if (d >= 'a' && d <= 'z') d = char(d - 'a' + 'A');
    if (c != d) return false;
  }
  return true;
}

struct Dirent64 {
  unsigned long long inode;
  long long offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// Everything in the folder but its dot entries; DT_UNKNOWN does not occur on
// the file systems measured here (tmpfs, ext4).
std::vector<Entry> List(int fd) {
  static char buffer[1 << 16];
  std::vector<Entry> entries;
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* d = reinterpret_cast<const Dirent64*>(buffer + at);
      at += d->length;
      if (d->name[0] == '.' && (d->name[1] == 0 || (d->name[1] == '.' && d->name[2] == 0))) continue;
      entries.push_back({d->name, d->type == 4 /* DT_DIR */});
    }
  }
  return entries;
}

int OpenIn(int parent, const std::string& name) {
  return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

long Failures = 0;

// Empties the folder `fd` (and closes it); the top of a bin keeps its desktop.ini.
void Purge(int fd, bool top) {
  const std::vector<Entry> entries = List(fd);
  if (top) {
    bool empty = true;
    for (const Entry& e : entries)
      empty = empty && !e.folder && (SameAscii(e.name, "desktop.ini") || SameAscii(e.name, "Thumbs.db"));
    if (empty) {
      close(fd);
      return;
    }
  }
  for (const Entry& e : entries) {
    if (e.folder) {
      const int child = OpenIn(fd, e.name);
      if (child >= 0) Purge(child, false);
      if (unlinkat(fd, e.name.c_str(), AT_REMOVEDIR) != 0) ++Failures;
    } else if (!(top && SameAscii(e.name, "desktop.ini"))) {
      if (unlinkat(fd, e.name.c_str(), 0) != 0) ++Failures;
    }
  }
  close(fd);
}

bool IsBin(int fd) {
  char value[64];
  const ssize_t got = fgetxattr(fd, "user.DOSATTRIB", value, sizeof value - 1);
  if (got < 3) return false;
  value[got] = 0;
  unsigned long bits = std::strtoul(value, nullptr, 16);
  return (bits & 0x6) == 0x6;
}

void Walk(int fd) {
  const std::vector<Entry> entries = List(fd);
  for (const Entry& e : entries) {
    if (!e.folder) continue;
    const int child = OpenIn(fd, e.name);
    if (child < 0) {
      ++Failures;
      continue;
    }
    if (SameAscii(e.name, "$RECYCLE.BIN") && IsBin(child))
      Purge(child, true);
    else
      Walk(child);
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor ROOT\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  Walk(fd);
  if (Failures != 0) std::fprintf(stderr, "floor: %ld failures\n", Failures);
  return Failures != 0;
}
