// The folders a walk holds open: one per level of each worker's descent.
// Where descriptors run out, a worker refused one takes back, while the
// other workers wait, every folder the rest of the walk holds; each is opened
// again by name in its parent when next needed, and must prove the same
// folder. So a worker that meets the limit holds no more than one worker
// alone would at that point, and many workers meet it where one does.
// Still short, it lets go of the upper half of the folders marked so on its
// own way, again as long as that frees some: a walk of such folders goes as
// deep as the tree does, whatever the limit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/Platform.h"
#include "walk/WorkerPool.h"

struct HeldFolder {
  HeldFolder* parent = nullptr;  // the one it was opened in; none for a folder opened otherwise
  NativeName name;               // as its parent listed it
  FileId listedId;
  std::atomic<FolderHandle> folder{NoFolder};
  // Taken back: what it is known again by. Written only while every other
  // worker waits.
  bool givenBack = false;
  FolderIdentity identity;
  std::atomic<ErrorCode> lost{0};  // opening it again failed so
  // Among the folders that may be taken back (in one of several lists).
  HeldFolder* previous = nullptr;
  HeldFolder* next = nullptr;
  bool listed = false;
  bool kept = false;  // on the way of the worker that takes the others back
  // May be let go of by the walk below it when its own way runs short;
  // set before anything below it is opened.
  bool letGoHighUp = false;
  // Work below it went to another worker, who may reach it and the way above:
  // from then on only a turn, with every worker stopped, lets go of those.
  // Set before the work is queued, so that whoever walks below sees it.
  std::atomic<bool> handedOn{false};
};

// Folders that may be taken back, in lists split by address so that workers
// opening and closing folders seldom wait for one another.
constexpr std::size_t ListParts = 64;

struct ListPart {
  std::mutex lock;
  HeldFolder* first = nullptr;
};

// What one walk holds: the folders it may take back, and the pool whose
// other workers wait while they are.
struct HeldFolders {
  WorkerPool& pool;
  bool sharing = false;
  ListPart lists[ListParts];
  explicit HeldFolders(WorkerPool& workers) : pool(workers) {}
};

// With one worker nothing is ever taken back: its walk holds what it held.
void ShareHeldFolders(HeldFolders& holds, bool share);
// `held` holds `folder`, opened in `parent` as `name` (with `listedId` from
// its listing); it may be taken back when `mayGiveBack`.
void HoldFolder(HeldFolders& holds, HeldFolder& held, HeldFolder& parent, const NativeName& name, FileId listedId,
                FolderHandle folder, bool mayGiveBack);
// `held` holds `folder`, opened otherwise: it is never taken back.
void HoldOwnFolder(HeldFolder& held, FolderHandle folder);
// Closes it for good.
void CloseHeld(HeldFolders& holds, HeldFolder& held);
// Its folder, opened again when it was taken back.
ErrorCode ReachHeld(HeldFolders& holds, HeldFolder& held, FolderHandle& folder);
// The same for a folder on the way up from `below`, whose whole way stays
// open if others must be taken back meanwhile.
ErrorCode ReachHeldAbove(HeldFolders& holds, HeldFolder& held, HeldFolder& below, FolderHandle& folder);
// Lets go, without stopping the other workers, of the folders that may be
// let go of on the way up from `from` (itself excluded), as far as no work
// below them was handed on, but the nearest `keep` still open. Tells how many
// of those stay open. Only the worker that opened that way may call it.
std::size_t LetGoOfOwnWay(HeldFolders& holds, HeldFolder& from, std::size_t keep);
// Opens `name` below it; refused for lack of descriptors, tries once more
// with those the other workers held.
ErrorCode OpenBelowHeld(HeldFolders& holds, HeldFolder& held, const NativeName& name, FileId listedId,
                        FolderHandle& folder);
