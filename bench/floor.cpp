// The floor: the least a sweep can ask of Linux on the benchmark's trees,
// timed so that the other figures have something to be measured against.
//
//   floor ROOT
//   floor -P N ROOT   the bins emptied by N threads at once, as the walk finds them
//
// A listing is openat (relative to the parent, O_NOFOLLOW), getdents64 until
// it returns nothing, and close; a deleted file is one unlinkat, a deleted
// folder its listing and one unlinkat(AT_REMOVEDIR); a folder named
// $RECYCLE.BIN (ASCII case folded) costs one fgetxattr of user.DOSATTRIB on
// the descriptor its listing opens anyway. Ordinary files cost nothing: their
// type comes with the listing. Bins are emptied down to their top-level
// desktop.ini; a bin holding only desktop.ini and Thumbs.db is left alone.
// No log, no messages: it is a yardstick, not a tool. With -P, where the file
// system makes removals wait for one another (ext4's orphan list), it shows
// what any parallel sweep is held to there.
//
// Built by bench/run.py with g++ -O2 -pthread; POSIX and the C++ standard library only.
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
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
  thread_local char buffer[1 << 16];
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

std::atomic<long> Failures{0};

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

// The bins found and not yet emptied, when threads empty them.
struct BinQueue {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<int> bins;
  bool walked = false;
};

BinQueue Queue;
int Threads = 0;

void EmptyQueuedBins() {
  for (;;) {
    std::unique_lock<std::mutex> held(Queue.lock);
    Queue.changed.wait(held, [] { return !Queue.bins.empty() || Queue.walked; });
    if (Queue.bins.empty()) return;
    const int bin = Queue.bins.front();
    Queue.bins.pop_front();
    held.unlock();
    Purge(bin, true);
  }
}

void EmptyBin(int fd) {
  if (Threads == 0) {
    Purge(fd, true);
    return;
  }
  {
    std::lock_guard<std::mutex> held(Queue.lock);
    Queue.bins.push_back(fd);
  }
  Queue.changed.notify_one();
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
      EmptyBin(child);
    else
      Walk(child);
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "-P") == 0) Threads = std::atoi(argv[2]);
  if (!(argc == 2 || (argc == 4 && Threads > 0))) {
    std::fprintf(stderr, "usage: floor [-P N] ROOT\n");
    return 2;
  }
  const char* root = argv[argc - 1];
  const int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(root);
    return 1;
  }
  std::vector<std::thread> emptiers;
  for (int i = 0; i < Threads; ++i) emptiers.emplace_back(EmptyQueuedBins);
  Walk(fd);
  {
    std::lock_guard<std::mutex> held(Queue.lock);
    Queue.walked = true;
  }
  Queue.changed.notify_all();
  for (std::thread& t : emptiers) t.join();
  if (Failures != 0) std::fprintf(stderr, "floor: %ld failures\n", Failures.load());
  return Failures != 0;
}
