// A folder of the walk, held open for as long as anything below it is walked,
// whichever worker walks it: on Windows a held folder cannot be moved or
// replaced under the walk. Paths are made from the names for messages only,
// and a warning's bound is asked from the path's length before the path is made.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "text/Messages.h"
#include "walk/HeldFolders.h"
#include "walk/NameList.h"

struct BinRun;
struct LogContext;
struct LogSection;
struct WalkContext;

// What the walk of a bin does at a level: empty it, or, when only old items
// go, judge the items among the bin's own entries or a per-user folder's.
enum class LevelKind { Plain, BinItems, UserItems };

struct WalkNode {
  WalkContext* walk = nullptr;  // the walk it belongs to
  std::shared_ptr<WalkNode> parent;
  HeldFolder held;    // its folder, and its name as its parent listed it
  bool ownsFolder = true;
  bool top = false;   // the first folder of a walk: `rootPath` is its path
  Text rootPath;
  std::size_t pathLength = 0;  // of its path, in code units
  std::atomic<bool> lossTold{false};  // it could not be opened again: told once
  NameList folders;   // its sub-folders, to walk in listing order
  NameCursor next;
  ErrorCode listingError = 0;  // the scan's: told after its sub-folders
  bool stopped = false;

  // A bin's: a folder's sub-folders are removed once all of them are
  // walked, some perhaps by other workers.
  BinRun* run = nullptr;
  LevelKind kind = LevelKind::Plain;
  std::vector<bool> keptFolders;  // sub-folders walked but never removed (per-user folders)
  std::vector<bool> metBefore;    // sub-folders found walked already: counted where first met
  // Records removed only once the content folder of their item went.
  NameList records;
  std::vector<std::size_t> recordContent;  // the index of each one's folder
  std::uint64_t order = 0;      // its place among its parent's sub-folders, from 1
  std::atomic<int> pending{1};  // sub-folders walked elsewhere, and its own walk
  bool counted = false;         // holds one of its parent's `pending`
  LogSection* tail = nullptr;   // where its end goes when another worker ends it
  // Where it stands: an owner may rename a held folder on Linux, and what
  // was moved out of the bin is not emptied. Stamps of BinWalk's check clock.
  std::uint64_t listedStamp = 0;              // its listing ended before this
  std::atomic<std::uint64_t> wayChecked{0};   // it and the way up to the bin were in place after this
  std::uint64_t lastCheck = 0;                // its own last check started at this
  std::uint32_t takenSinceCheck = 0;          // entries taken since
  std::atomic<bool> movedOut{false};
  FolderIdentity identity;  // its folder's, when `identified`
  bool identified = false;
  std::uint32_t depth = 0;  // below the bin
  // Deep down, a folder's files are taken with its sub-folders, after their
  // walk: one check of the way up then serves the whole chain.
  NameList laterFiles;
  std::vector<bool> laterAfterPrevious;
  ErrorCode result = 0;         // the first error, in walk order
  std::uint64_t resultOrder = std::numeric_limits<std::uint64_t>::max();
  std::vector<bool> troubledFolders;  // sub-folders that could not be opened, or held an error

  ~WalkNode();
};

using NodePointer = std::shared_ptr<WalkNode>;

// Where an error stands in a folder's walk order: its files first, then each
// sub-folder by its place, then the removal of the sub-folders.
constexpr std::uint64_t FilesOrder = 0;
constexpr std::uint64_t RemovalsOrder = std::numeric_limits<std::uint64_t>::max() - 1;

// The first folder of a walk, `path` the one its messages show.
NodePointer TopNode(WalkContext& walk, const Text& path);
// `folder`, just opened in `parent` as `name`; it may be taken back for
// another worker when `mayGiveBack`.
NodePointer NewChild(const NodePointer& parent, FolderHandle folder, const NativeName& name, FileId listedId,
                     bool mayGiveBack = true);
Text PathOf(const WalkNode& node);
Text PathOf(const WalkNode& node, const NativeName& entry);

// Keeps `code` as the node's result when it comes first in walk order.
void Feed(WalkNode& node, std::uint64_t order, ErrorCode code);
ErrorCode ResultOf(WalkNode& node);
// True when an error was fed for the node's sub-folder `index`: its own
// opening or walk failed somewhere.
bool TroubledWithin(WalkNode& node, std::size_t index);

// The warning `message` about a path, about the node's folder, or about its
// entry `name`.
void WarnAtPath(LogContext& log, Message message, const Text& path, ErrorCode code);
void WarnAtNode(const WalkNode& node, Message message, ErrorCode code);
void WarnAtEntry(const WalkNode& node, const NativeName& name, Message message, ErrorCode code);
// The removal of its sub-folder `name` failed only because of what an
// earlier warning told of in it: bounded apart from the causes.
void WarnOfFolderLeftFull(const WalkNode& node, const NativeName& name, ErrorCode code);

// The node's folder, opened again if it was taken back for another worker.
// One that cannot be is told once, as a folder that cannot be listed.
bool Reached(WalkNode& node, FolderHandle& folder);
