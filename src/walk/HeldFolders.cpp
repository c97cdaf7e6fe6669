#include "walk/HeldFolders.h"

#include <vector>

#include "walk/WorkerPool.h"

namespace {

ListPart& PartOf(HeldFolders& holds, const HeldFolder& held) {
  return holds.lists[(reinterpret_cast<std::uintptr_t>(&held) >> 6) % ListParts];
}

void List(HeldFolders& holds, HeldFolder& held) {
  ListPart& part = PartOf(holds, held);
  std::lock_guard<std::mutex> locked(part.lock);
  held.previous = nullptr;
  held.next = part.first;
  if (part.first != nullptr) part.first->previous = &held;
  part.first = &held;
  held.listed = true;
}

void UnlistLocked(ListPart& part, HeldFolder& held) {
  if (held.previous != nullptr)
    held.previous->next = held.next;
  else
    part.first = held.next;
  if (held.next != nullptr) held.next->previous = held.previous;
  held.previous = held.next = nullptr;
  held.listed = false;
}

void Unlist(HeldFolders& holds, HeldFolder& held) {
  if (!held.listed) return;
  ListPart& part = PartOf(holds, held);
  std::lock_guard<std::mutex> locked(part.lock);
  UnlistLocked(part, held);
}

// Closes it until it is needed again; one whose identity cannot be read,
// and so could not be known again, stays open.
bool GiveBack(HeldFolder& held) {
  const FolderHandle folder = held.folder.load(std::memory_order_relaxed);
  if (!IdentifyFolder(folder, held.identity)) return false;
  held.givenBack = true;
  held.folder.store(NoFolder, std::memory_order_relaxed);
  CloseFolder(folder);
  return true;
}

// Called while every other worker waits: closes every folder that may be
// taken back, but those on the way to `keep`.
void GiveBackAllBut(HeldFolders& holds, HeldFolder* keep) {
  for (HeldFolder* at = keep; at != nullptr; at = at->parent) at->kept = true;
  for (ListPart& part : holds.lists) {
    std::lock_guard<std::mutex> locked(part.lock);
    for (HeldFolder* at = part.first; at != nullptr;) {
      HeldFolder* next = at->next;
      if (!at->kept && GiveBack(*at)) UnlistLocked(part, *at);
      at = next;
    }
  }
  for (HeldFolder* at = keep; at != nullptr; at = at->parent) at->kept = false;
}

// Opens a folder taken back, its parent open: the folder now there must be
// the one taken back. Another worker may be opening it too; one opening stays.
ErrorCode OpenOneAgain(HeldFolders& holds, HeldFolder& held) {
  if (held.folder.load(std::memory_order_acquire) != NoFolder) return 0;
  const FolderHandle parent = held.parent->folder.load(std::memory_order_acquire);
  FolderHandle opened = NoFolder;
  ErrorCode code = OpenSubFolder(parent, held.name, opened, held.listedId);
  FolderIdentity now;
  if (code == 0 && !(IdentifyFolder(opened, now) && now == held.identity)) {
    CloseFolder(opened);
    code = ErrorLinkRefused;  // not the folder walked: swapped meanwhile
  }
  if (code != 0) {
    if (code != ErrorTooManyOpenFiles) held.lost.store(code);
    return code;
  }
  FolderHandle expected = NoFolder;
  if (!held.folder.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) {
    CloseFolder(opened);
    return 0;
  }
  if (holds.sharing) List(holds, held);
  return 0;
}

// Opens again, from the nearest one still open, the folders taken back on
// the way to `held`.
ErrorCode OpenAgain(HeldFolders& holds, HeldFolder& held, FolderHandle& folder) {
  std::vector<HeldFolder*> way;
  for (HeldFolder* at = &held; at->folder.load(std::memory_order_acquire) == NoFolder; at = at->parent) {
    if (const ErrorCode lost = at->lost.load()) return lost;
    if (!at->givenBack || at->parent == nullptr) return ErrorPathNotFound;  // closed for good
    way.push_back(at);
  }
  for (auto at = way.rbegin(); at != way.rend(); ++at)
    if (const ErrorCode code = OpenOneAgain(holds, **at)) return code;
  folder = held.folder.load(std::memory_order_acquire);
  return 0;
}

// Closes a folder the walk may reach again by name, unlisted meanwhile; one
// whose identity cannot be read stays open, and listed. True when closed.
bool LetGoOne(HeldFolders& holds, HeldFolder& held) {
  Unlist(holds, held);
  if (GiveBack(held)) return true;
  if (holds.sharing) List(holds, held);
  return false;
}

// Called while no other worker is at work: lets go of the upper half of the
// folders that may be let go of, open on the way up from `from` (itself
// excluded), and tells how many it closed. The lower half stays: what was
// just opened again on the way down to `from` is kept, so that each call
// brings a way opened again from above closer to it.
std::size_t LetGoHighUp(HeldFolders& holds, HeldFolder& from) {
  std::vector<HeldFolder*> open;
  for (HeldFolder* at = from.parent; at != nullptr && at->parent != nullptr; at = at->parent)
    if (at->letGoHighUp && at->folder.load(std::memory_order_relaxed) != NoFolder) open.push_back(at);
  std::size_t closed = 0;
  for (std::size_t index = (open.size() + 1) / 2; index < open.size(); ++index)
    if (LetGoOne(holds, *open[index])) ++closed;
  return closed;
}

// Set while this worker takes its turn: no other worker is at work, and a
// shortage met meanwhile is made up for at once, without another turn.
thread_local bool InTurn = false;

// Runs `attempt` again until it gets what it lacked or nothing more can be
// let go of.
template <class Attempt>
void MakeRoomFor(HeldFolders& holds, HeldFolder& held, Attempt& attempt, ErrorCode& code, bool takeOthersBack) {
  if (takeOthersBack) {
    GiveBackAllBut(holds, &held);
    code = attempt();
  }
  while (code == ErrorTooManyOpenFiles && LetGoHighUp(holds, held) > 0) code = attempt();
}

// Runs `attempt`; refused for lack of descriptors, runs it again in a turn
// alone, with what the rest of the walk held taken back, then as much of the
// worker's own way as it takes. A worker that is the only one at work lets
// go of its own way at once.
template <class Attempt>
ErrorCode TakingBackWhenShort(HeldFolders& holds, HeldFolder& held, Attempt attempt) {
  ErrorCode code = attempt();
  if (code != ErrorTooManyOpenFiles) return code;
  if (InTurn) {
    MakeRoomFor(holds, held, attempt, code, true);
    return code;
  }
  const bool turnTaken = RunWhileOthersWait(holds.pool, [&]() {
    InTurn = true;
    try {
      MakeRoomFor(holds, held, attempt, code, true);
    } catch (...) {
      InTurn = false;
      throw;
    }
    InTurn = false;
  });
  if (!turnTaken) MakeRoomFor(holds, held, attempt, code, false);
  return code;
}

}  // namespace

void ShareHeldFolders(HeldFolders& holds, bool share) { holds.sharing = share; }

void HoldFolder(HeldFolders& holds, HeldFolder& held, HeldFolder& parent, const NativeName& name, FileId listedId,
                FolderHandle folder, bool mayGiveBack) {
  held.parent = &parent;
  held.name = name;
  held.listedId = listedId;
  held.folder.store(folder, std::memory_order_relaxed);
  if (holds.sharing && mayGiveBack) List(holds, held);
}

void HoldOwnFolder(HeldFolder& held, FolderHandle folder) { held.folder.store(folder, std::memory_order_relaxed); }

void CloseHeld(HeldFolders& holds, HeldFolder& held) {
  Unlist(holds, held);
  const FolderHandle folder = held.folder.exchange(NoFolder, std::memory_order_acq_rel);
  if (folder != NoFolder) CloseFolder(folder);
  held.lost.store(ErrorPathNotFound);  // nothing is to be done in it any more
}

ErrorCode ReachHeld(HeldFolders& holds, HeldFolder& held, FolderHandle& folder) {
  folder = held.folder.load(std::memory_order_acquire);
  if (folder != NoFolder) return 0;
  return TakingBackWhenShort(holds, held, [&]() { return OpenAgain(holds, held, folder); });
}

ErrorCode ReachHeldAbove(HeldFolders& holds, HeldFolder& held, HeldFolder& below, FolderHandle& folder) {
  folder = held.folder.load(std::memory_order_acquire);
  if (folder != NoFolder) return 0;
  return TakingBackWhenShort(holds, below, [&]() { return OpenAgain(holds, held, folder); });
}

ErrorCode OpenBelowHeld(HeldFolders& holds, HeldFolder& held, const NativeName& name, FileId listedId,
                        FolderHandle& folder) {
  return TakingBackWhenShort(holds, held, [&]() {
    FolderHandle parent = NoFolder;
    const ErrorCode code = ReachHeld(holds, held, parent);
    return code != 0 ? code : OpenSubFolder(parent, name, folder, listedId);
  });
}

std::size_t LetGoOfOwnWay(HeldFolders& holds, HeldFolder& from, std::size_t keep) {
  if (from.handedOn.load(std::memory_order_relaxed)) return 0;
  // Reached again by name from its parent, and by nobody below but this worker.
  const auto ownToLetGo = [](const HeldFolder& at) {
    return at.parent != nullptr && at.letGoHighUp && !at.handedOn.load(std::memory_order_relaxed);
  };
  std::size_t open = 0;
  for (HeldFolder* at = from.parent; at != nullptr && ownToLetGo(*at); at = at->parent) {
    if (at->folder.load(std::memory_order_relaxed) == NoFolder) break;  // let go of before, with the way above it
    if (open < keep || !LetGoOne(holds, *at)) ++open;
  }
  return open;
}
