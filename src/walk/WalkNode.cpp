#include "walk/WalkNode.h"

#include <functional>
#include <mutex>

#include "UFichiers.h"
#include "log/LogLine.h"
#include "log/OrderedLog.h"
#include "text/ErrorTexts.h"
#include "walk/WalkContext.h"

namespace {

constexpr std::size_t WarningTextUnits = 100;  // a warning's words and system text, about

// The way up is let go of one folder at a time, however deep it is: a node
// that goes while this thread lets go of another hands its parent over to
// that loop. Only the count's own release tells that a node is this thread's
// alone; a look at the count would not see what other workers last did with it.
thread_local NodePointer* HandOver = nullptr;  // the loop's next node, while one runs

void LetGoOf(NodePointer up) {
  if (HandOver != nullptr) {
    *HandOver = std::move(up);
    return;
  }
  NodePointer next;
  HandOver = &next;
  while (up) {
    up.reset();
    up = std::move(next);
  }
  HandOver = nullptr;
}

// The length of `name` joined to a path of `length` units, as AppendToPath joins.
std::size_t JoinedLength(std::size_t length, bool endsWithSeparator, const NativeName& name) {
  const bool separator = length == 0 || !endsWithSeparator;
  return length + (separator ? 1 : 0) + NativeToText(name).size();
}

bool EndsWithSeparator(const WalkNode& node) {
  return node.top && !node.rootPath.empty() && node.rootPath.back() == PathSeparator;
}

void PlaceWarning(LogContext& log, Message message, std::size_t pathLength, const std::function<Text()>& path,
                  ErrorCode code, LineKind kind = LineKind::Cause) {
  const std::size_t units = pathLength + WarningTextUnits;
  if (!MayWarn(log, units, kind)) return;
  const Text text = FilledMessage(message, {{u"path", ToMessagePath(path())}, {u"error", ErrorText(code)}});
  PlaceBoundedWarning(log, MakeLogLine(text, MessageText(Message::WarningMark)), units, kind);
}

}  // namespace

WalkNode::~WalkNode() {
  if (ownsFolder) CloseHeld(walk->held, held);
  LetGoOf(std::move(parent));
}

NodePointer TopNode(WalkContext& walk, const Text& path) {
  NodePointer top = std::make_shared<WalkNode>();
  top->walk = &walk;
  top->top = true;
  top->rootPath = path;
  top->pathLength = path.size();
  return top;
}

NodePointer NewChild(const NodePointer& parent, FolderHandle folder, const NativeName& name, FileId listedId,
                     bool mayGiveBack) {
  NodePointer child = std::make_shared<WalkNode>();
  child->walk = parent->walk;
  child->parent = parent;
  HoldFolder(child->walk->held, child->held, parent->held, name, listedId, folder, mayGiveBack);
  child->run = parent->run;
  child->pathLength = JoinedLength(parent->pathLength, EndsWithSeparator(*parent), name);
  return child;
}

Text PathOf(const WalkNode& node) {
  std::vector<const WalkNode*> way;
  const WalkNode* at = &node;
  for (; !at->top; at = at->parent.get()) way.push_back(at);
  Text path = at->rootPath;
  for (auto it = way.rbegin(); it != way.rend(); ++it) AppendToPath(path, NativeToText((*it)->held.name));
  return path;
}

Text PathOf(const WalkNode& node, const NativeName& entry) {
  Text path = PathOf(node);
  AppendToPath(path, NativeToText(entry));
  return path;
}

void Feed(WalkNode& node, std::uint64_t order, ErrorCode code) {
  if (code == 0) return;
  std::lock_guard<std::mutex> held(node.walk->resultLock);
  if (order < node.resultOrder) {
    node.result = code;
    node.resultOrder = order;
  }
  if (order == FilesOrder || order >= RemovalsOrder) return;
  if (node.troubledFolders.size() < order) node.troubledFolders.resize(order);
  node.troubledFolders[order - 1] = true;
}

bool TroubledWithin(WalkNode& node, std::size_t index) {
  std::lock_guard<std::mutex> held(node.walk->resultLock);
  return index < node.troubledFolders.size() && node.troubledFolders[index];
}

ErrorCode ResultOf(WalkNode& node) {
  std::lock_guard<std::mutex> held(node.walk->resultLock);
  return node.result;
}

void WarnAtPath(LogContext& log, Message message, const Text& path, ErrorCode code) {
  PlaceWarning(log, message, path.size(), [&path]() { return path; }, code);
}

void WarnAtNode(const WalkNode& node, Message message, ErrorCode code) {
  PlaceWarning(node.walk->log, message, node.pathLength, [&node]() { return PathOf(node); }, code);
}

void WarnAtEntry(const WalkNode& node, const NativeName& name, Message message, ErrorCode code) {
  PlaceWarning(node.walk->log, message, JoinedLength(node.pathLength, EndsWithSeparator(node), name),
               [&node, &name]() { return PathOf(node, name); }, code);
}

void WarnOfFolderLeftFull(const WalkNode& node, const NativeName& name, ErrorCode code) {
  PlaceWarning(node.walk->log, Message::CannotRemove, JoinedLength(node.pathLength, EndsWithSeparator(node), name),
               [&node, &name]() { return PathOf(node, name); }, code, LineKind::Consequence);
}

bool Reached(WalkNode& node, FolderHandle& folder) {
  const ErrorCode code = ReachHeld(node.walk->held, node.held, folder);
  if (code == 0) return true;
  if (!node.lossTold.exchange(true)) {
    WarnAtNode(node, Message::CannotList, code);
    Feed(node, FilesOrder, code);
  }
  return false;
}
