// Linux: a level's emptied folders removed together. On a disk that discards
// what it frees, each removal waits for the device; through an io_uring ring
// the removals of one batch wait side by side instead of one after another.
// Each thread has its own ring, made on first need and known to the kernel by
// a registered number, so that it holds no descriptor of the walk's budget.
// Anything the ring cannot do, or any removal that does not succeed, is done
// again by RemoveFolderIn, whose answer is the one given.
#include <errno.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "Platform.h"

namespace {

constexpr unsigned RingEntries = 64;

// Set once the system refused a ring (too old, or forbidden): no thread asks again.
std::atomic<bool> RingsRefused{false};

struct Ring {
  bool ready = false;
  bool tried = false;
  unsigned index = 0;  // the registered number the ring is entered by
  void* sqMap = nullptr;
  std::size_t sqMapSize = 0;
  void* cqMap = nullptr;
  std::size_t cqMapSize = 0;
  io_uring_sqe* sqes = nullptr;
  std::size_t sqesSize = 0;
  unsigned* sqTail = nullptr;
  unsigned sqMask = 0;
  unsigned* sqArray = nullptr;
  unsigned* cqHead = nullptr;
  unsigned* cqTail = nullptr;
  unsigned cqMask = 0;
  io_uring_cqe* cqes = nullptr;

  ~Ring() { Unmap(); }
  void Unmap() {
    if (sqes != nullptr) munmap(sqes, sqesSize);
    if (cqMap != nullptr && cqMap != sqMap) munmap(cqMap, cqMapSize);
    if (sqMap != nullptr) munmap(sqMap, sqMapSize);
    sqes = nullptr;
    cqMap = sqMap = nullptr;
    ready = false;
  }
};
thread_local Ring ThreadRing;

template <class T>
T* At(void* map, unsigned offset) {
  return reinterpret_cast<T*>(static_cast<char*>(map) + offset);
}

void* MapRing(int fd, std::size_t size, off_t offset) {
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, offset);
  return map == MAP_FAILED ? nullptr : map;
}

bool MapRings(Ring& ring, int fd, const io_uring_params& params) {
  ring.sqMapSize = params.sq_off.array + params.sq_entries * sizeof(unsigned);
  ring.cqMapSize = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
  const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
  if (single && ring.cqMapSize > ring.sqMapSize) ring.sqMapSize = ring.cqMapSize;
  ring.sqMap = MapRing(fd, ring.sqMapSize, IORING_OFF_SQ_RING);
  if (ring.sqMap == nullptr) return false;
  ring.cqMap = single ? ring.sqMap : MapRing(fd, ring.cqMapSize, IORING_OFF_CQ_RING);
  if (ring.cqMap == nullptr) return false;
  ring.sqesSize = params.sq_entries * sizeof(io_uring_sqe);
  ring.sqes = static_cast<io_uring_sqe*>(MapRing(fd, ring.sqesSize, IORING_OFF_SQES));
  if (ring.sqes == nullptr) return false;
  ring.sqTail = At<unsigned>(ring.sqMap, params.sq_off.tail);
  ring.sqMask = *At<unsigned>(ring.sqMap, params.sq_off.ring_mask);
  ring.sqArray = At<unsigned>(ring.sqMap, params.sq_off.array);
  ring.cqHead = At<unsigned>(ring.cqMap, params.cq_off.head);
  ring.cqTail = At<unsigned>(ring.cqMap, params.cq_off.tail);
  ring.cqMask = *At<unsigned>(ring.cqMap, params.cq_off.ring_mask);
  ring.cqes = At<io_uring_cqe>(ring.cqMap, params.cq_off.cqes);
  return true;
}

// The ring's descriptor is let go of once the kernel knows the ring by number.
bool RegisterRing(Ring& ring, int fd) {
  io_uring_rsrc_update update{};
  update.offset = ~0u;  // any free number
  update.data = static_cast<__u64>(fd);
  if (syscall(__NR_io_uring_register, fd, IORING_REGISTER_RING_FDS, &update, 1) != 1) return false;
  ring.index = update.offset;
  return true;
}

void MakeRing(Ring& ring) {
  ring.tried = true;
  if (RingsRefused.load(std::memory_order_relaxed)) return;
  io_uring_params params{};
  const long fd = syscall(__NR_io_uring_setup, RingEntries, &params);
  if (fd < 0) {
    // Out of descriptors is passing; anything else is the system saying no.
    if (errno == EMFILE || errno == ENFILE)
      ring.tried = false;
    else
      RingsRefused.store(true, std::memory_order_relaxed);
    return;
  }
  const int ringFd = static_cast<int>(fd);
  if (!MapRings(ring, ringFd, params) || !RegisterRing(ring, ringFd)) {
    ring.Unmap();
    RingsRefused.store(true, std::memory_order_relaxed);
  } else {
    ring.ready = true;
  }
  ::close(ringFd);
}

long Enter(Ring& ring, unsigned submit, unsigned wait) {
  const unsigned flags = IORING_ENTER_REGISTERED_RING | (wait != 0 ? IORING_ENTER_GETEVENTS : 0u);
  return syscall(__NR_io_uring_enter, ring.index, submit, wait, flags, nullptr, 0);
}

void Queue(Ring& ring, FolderHandle folder, const NativeName& name, unsigned number) {
  const unsigned tail = *ring.sqTail;
  const unsigned slot = tail & ring.sqMask;
  io_uring_sqe& entry = ring.sqes[slot];
  std::memset(&entry, 0, sizeof entry);
  entry.opcode = IORING_OP_UNLINKAT;
  entry.fd = static_cast<int>(folder);
  entry.addr = reinterpret_cast<__u64>(name.c_str());
  entry.unlink_flags = AT_REMOVEDIR;
  entry.user_data = number;
  ring.sqArray[slot] = slot;
  __atomic_store_n(ring.sqTail, tail + 1, __ATOMIC_RELEASE);
}

// Takes in what has completed; true for each removal that succeeded.
unsigned Reap(Ring& ring, std::vector<char>& succeeded) {
  unsigned head = *ring.cqHead;
  const unsigned tail = __atomic_load_n(ring.cqTail, __ATOMIC_ACQUIRE);
  unsigned reaped = 0;
  for (; head != tail; ++head, ++reaped) {
    const io_uring_cqe& done = ring.cqes[head & ring.cqMask];
    if (done.user_data < succeeded.size()) succeeded[done.user_data] = done.res == 0;
  }
  __atomic_store_n(ring.cqHead, head, __ATOMIC_RELEASE);
  return reaped;
}

// Waits for every submitted removal: the folder's descriptor must outlive them.
void AwaitAll(Ring& ring, unsigned submitted, std::vector<char>& succeeded) {
  unsigned done = 0;
  while ((done += Reap(ring, succeeded)) < submitted) {
    if (Enter(ring, 0, 1) < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY) {
      const timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }
}

// Removes names[first, first + count) through the ring; false when it could
// not take them all, the ring then given up (what it did take is done).
bool RemoveThroughRing(Ring& ring, FolderHandle folder, const std::vector<NativeName>& names, std::size_t first,
                       unsigned count, std::vector<char>& succeeded) {
  for (unsigned i = 0; i < count; ++i) Queue(ring, folder, names[first + i], static_cast<unsigned>(first + i));
  const long submitted = Enter(ring, count, 0);
  const unsigned taken = submitted < 0 ? 0u : static_cast<unsigned>(submitted);
  AwaitAll(ring, taken, succeeded);
  if (taken == count) return true;
  // Entries left in the ring must never be taken later, their names gone by then.
  ring.Unmap();
  return false;
}

}  // namespace

void RemoveFoldersIn(FolderHandle folder, const std::vector<NativeName>& names, std::vector<ErrorCode>& codes) {
  Ring& ring = ThreadRing;
  std::vector<char> succeeded(names.size(), 0);
  if (names.size() > 1 && !ring.tried) MakeRing(ring);
  for (std::size_t first = 0; ring.ready && names.size() > 1 && first < names.size(); first += RingEntries) {
    const auto count = static_cast<unsigned>(std::min<std::size_t>(RingEntries, names.size() - first));
    if (!RemoveThroughRing(ring, folder, names, first, count, succeeded)) break;
  }
  codes.assign(names.size(), 0);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!succeeded[i]) codes[i] = RemoveFolderIn(folder, names[i]);
}
