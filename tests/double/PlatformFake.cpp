// The in-memory platform of the unit tests. It follows the host's rules
// (SystemRules), so that each build's tests check that build's behaviour.
#include "double/PlatformFake.h"

#include <algorithm>

#include "double/CodePage1252.h"
#include "platform/SystemRules.h"
#include "text/Texts.h"


namespace fake {

Text Output;
std::deque<Text> Input;
bool ReadFails = false;
bool NobodyAnswers = false;
bool Interactive = false;
std::size_t Columns = 0;
bool WritesFail = false;
void (*BeforeConsoleWrite)() = nullptr;
CommandLine Line;
Text Executable;
Text Documents;
Text SystemLogs;
std::set<Text> OtherFolders;
LocalTime Now;
int NowStepSeconds = 0;
std::int64_t NowFileTime = 0;
std::uint64_t ClockMilliseconds = 0;
std::uint64_t ClockStep = 0;
std::uint32_t AnsiPage = 1252;
int Pauses = 0;
std::uint32_t Processors = 4;
std::map<Text, std::string> Files;
std::map<Text, int> BusyReads;
std::map<Text, int> BusyReplaces;
std::map<Text, std::uint64_t> ReportedSizes;
std::set<Text> FailingReads;
std::set<Text> FailingWrites;
std::vector<Text> OpenedForWriting;
std::map<Text, std::size_t> WriteRoom;
std::set<Text> StrandedReplaces;
std::map<Text, std::string> Security;
std::set<Text> HeldLocks;
std::set<Text> TakenLocks;
Text TreeBase;
std::unique_ptr<Node> Tree;
std::vector<Text> Removals;
bool RecordRemovals = true;
int RemovalCount = 0;
int OpenFolders = 0;
std::map<const Node*, int> OpenHandles;
int OpenFolderLimit = 0;
bool EveryFolderReports = false;
std::uint64_t ReportedFileNumber = 0;
std::recursive_mutex StateLock;
void (*AfterListing)(Node& folder) = nullptr;

namespace {

using Locked = std::lock_guard<std::recursive_mutex>;

std::uint64_t LastId = 0;

// Files open for writing by their handles, and those written since their last flush.
std::map<WriteHandle, Text> OpenWrites;
WriteHandle LastWriteHandle = 0;
std::set<Text> Unflushed;

NativeName ToNative(const std::string& utf8) { return TextToNative(Utf8ToText(utf8)); }

std::vector<std::string> SplitRelative(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

Node* Child(Node& folder, const NativeName& name) {
  for (auto& child : folder.children)
    if (CaseSensitiveNames ? child->name == name
                           : SameIgnoringCase(NativeToText(child->name), NativeToText(name)))
      return child.get();
  return nullptr;
}

Node& Add(const std::string& path, std::uint32_t attributes) {
  Node* folder = Tree.get();
  const std::vector<std::string> parts = SplitRelative(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const NativeName name = ToNative(parts[i]);
    Node* next = Child(*folder, name);
    if (next == nullptr) {
      auto node = std::make_unique<Node>();
      node->name = name;
      node->attributes = i + 1 < parts.size() ? AttributeDirectory : attributes;
      node->parent = folder;
      node->id = ++LastId;
      next = node.get();
      folder->children.push_back(std::move(node));
    }
    folder = next;
  }
  return *folder;
}

// \\?\D:\x is D:\x and \\?\UNC\server\share is \\server\share, as Windows opens them.
Text OrdinaryForm(const Text& path) {
  if (!WindowsPaths || path.compare(0, 4, u"\\\\?\\") != 0) return path;
  if (path.compare(4, 4, u"UNC\\") == 0) return u"\\" + path.substr(7);
  return path.substr(4);
}

Node* NodeOf(FolderHandle handle) { return reinterpret_cast<Node*>(handle); }

// The entry's path below the root, its parts joined by "/".
Text RelativePath(const Node& node) {
  Text path = NativeToText(node.name);
  for (const Node* up = node.parent; up != nullptr && up->parent != nullptr; up = up->parent)
    path = NativeToText(up->name) + u"/" + path;
  return path;
}

void RecordRemoval(const char16_t* kind, const Node& node) {
  ++RemovalCount;
  if (RecordRemovals) Removals.push_back(kind + RelativePath(node));
}

bool IsFolder(const Node& node) { return (node.attributes & AttributeDirectory) != 0; }

// Only name surrogates are links; other reparse points (cloud placeholders)
// are what they hold.
bool IsLink(const Node& node) {
  return (node.attributes & AttributeReparsePoint) != 0 && (node.reparseTag == 0 || (node.reparseTag & 0x20000000));
}

std::uint32_t WalkAttributes(const Node& node) {
  return IsLink(node) ? node.attributes : node.attributes & ~AttributeReparsePoint;
}

// Entries pending deletion go with their last handle, which the layer waits for.
void DropPendingChildren(Node& folder) {
  for (std::size_t i = folder.children.size(); i-- > 0;)
    if (folder.children[i]->deletionPending)
      folder.children.erase(folder.children.begin() + static_cast<std::ptrdiff_t>(i));
}

void CollectPaths(const Node& folder, const std::string& prefix, std::vector<std::string>& paths) {
  for (const auto& child : folder.children) {
    const std::string path = prefix + TextToUtf8(NativeToText(child->name));
    if (IsFolder(*child)) {
      paths.push_back(path + "/");
      CollectPaths(*child, path + "/", paths);
    } else {
      paths.push_back(path);
    }
  }
}

void Release(std::unique_ptr<Node> root);

void Detach(Node& node) {
  auto& siblings = node.parent->children;
  for (auto it = siblings.begin(); it != siblings.end(); ++it)
    if (it->get() == &node) {
      std::unique_ptr<Node> detached = std::move(*it);
      siblings.erase(it);
      Release(std::move(detached));
      return;
    }
}

FileOutcome TakeBusy(std::map<Text, int>& busy, const Text& path) {
  auto it = busy.find(path);
  if (it == busy.end() || it->second == 0) return FileOutcome::Done;
  if (it->second > 0) --it->second;
  return FileOutcome::Busy;
}

// Frees a tree level by level: a deep tree would exhaust the stack of a
// recursive destruction.
void Release(std::unique_ptr<Node> root) {
  std::vector<std::unique_ptr<Node>> pending;
  if (root) pending.push_back(std::move(root));
  while (!pending.empty()) {
    std::unique_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->children) pending.push_back(std::move(child));
  }
}

}  // namespace

void Reset() {
  const Locked locked(StateLock);
  AfterListing = nullptr;
  Output.clear();
  Input.clear();
  ReadFails = false;
  NobodyAnswers = false;
  Interactive = false;
  Columns = 0;
  WritesFail = false;
  BeforeConsoleWrite = nullptr;
  Line = CommandLine{};
  Executable = WindowsPaths ? u"C:\\Outils\\binsweep.exe" : u"/usr/bin/binsweep";
  Documents = WindowsPaths ? u"C:\\Users\\admin\\Documents" : u"/home/admin/Documents";
  SystemLogs.clear();
  OtherFolders.clear();
  Now = LocalTime{2026, 12, 20, 9, 5, 7};
  NowStepSeconds = 0;
  NowFileTime = 134422275070000000;  // 20 December 2026, 08:05:07 UTC
  ClockMilliseconds = 0;
  ClockStep = 0;
  AnsiPage = 1252;
  Pauses = 0;
  Processors = 4;
  Files.clear();
  BusyReads.clear();
  BusyReplaces.clear();
  ReportedSizes.clear();
  FailingReads.clear();
  FailingWrites.clear();
  OpenedForWriting.clear();
  WriteRoom.clear();
  StrandedReplaces.clear();
  Security.clear();
  OpenWrites.clear();
  Unflushed.clear();
  HeldLocks.clear();
  TakenLocks.clear();
  TreeBase = WindowsPaths ? u"D:\\Eleves" : u"/srv/eleves";
  Release(std::move(Tree));
  Tree = std::make_unique<Node>();
  Tree->attributes = AttributeDirectory;
  Removals.clear();
  RecordRemovals = true;
  RemovalCount = 0;
  OpenFolders = 0;
  OpenHandles.clear();
  OpenFolderLimit = 0;
  EveryFolderReports = false;
  ReportedFileNumber = 0;
}

Node& AddFolder(const std::string& path, std::uint32_t attributes) {
  const Locked locked(StateLock);
  return Add(path, attributes | AttributeDirectory);
}

Node& AddFile(const std::string& path, std::uint32_t attributes) {
  const Locked locked(StateLock);
  return Add(path, attributes);
}

Node& AddBin(const std::string& path) {
  return AddFolder(path, AttributeHidden | AttributeSystem);
}

Node& AddMountPoint(const std::string& path) {
  const Locked locked(StateLock);
  Node& node = AddFolder(path, WindowsPaths ? AttributeReparsePoint : 0);
  node.mountPoint = true;
  return node;
}

void Move(Node& node, Node& folder) {
  const Locked locked(StateLock);
  auto& siblings = node.parent->children;
  for (auto it = siblings.begin(); it != siblings.end(); ++it)
    if (it->get() == &node) {
      std::unique_ptr<Node> moved = std::move(*it);
      siblings.erase(it);
      moved->parent = &folder;
      folder.children.push_back(std::move(moved));
      return;
    }
}

Node& AddFileWith(const std::string& path, const std::string& content, std::int64_t changeTime) {
  const Locked locked(StateLock);
  Node& file = Add(path, 0);
  file.content = content;
  file.changeTime = changeTime;
  return file;
}

Node* Find(const std::string& path) {
  const Locked locked(StateLock);
  Node* node = Tree.get();
  for (const std::string& part : SplitRelative(path)) {
    node = Child(*node, ToNative(part));
    if (node == nullptr) return nullptr;
  }
  return node;
}

std::vector<std::string> TreePaths() {
  const Locked locked(StateLock);
  std::vector<std::string> paths;
  CollectPaths(*Tree, "", paths);
  return paths;
}

}  // namespace fake

using namespace fake;

void StartPlatform(int, char**) {}

namespace {

// A console gone from under the run refuses as Windows' does once closed.
bool WriteToConsole(const Text& text, ConsoleFailure& failure) {
  if (BeforeConsoleWrite != nullptr) BeforeConsoleWrite();
  if (WritesFail) {
    failure.code = 232;  // ERROR_NO_DATA
    failure.systemText = u"Le canal de communication est sur le point d'être fermé.";
    return false;
  }
  Output += text;
  return true;
}

}  // namespace

bool PutConsoleText(const Text& text, ConsoleFailure& failure) { return WriteToConsole(text, failure); }

bool PutConsoleLine(const Text& text, ConsoleFailure& failure) { return WriteToConsole(text + u"\n", failure); }

ConsoleRead GetConsoleLine(Text& line, ConsoleFailure& failure) {
  line.clear();
  if (ReadFails) {
    failure.code = 5;
    failure.systemText = u"test";
    return ConsoleRead::ReadFailed;
  }
  if (Input.empty() || NobodyAnswers) return ConsoleRead::End;
  line = Input.front();
  Input.pop_front();
  return ConsoleRead::Line;
}

bool FlushConsole(ConsoleFailure&) { return true; }

bool OutputIsConsole() { return Interactive; }

std::size_t ConsoleColumns() { return Columns; }

void WriteErrorLine(const std::string& utf8) { Output += u"[stderr] " + Utf8ToText(utf8) + u"\n"; }

CommandLine ReadCommandLine() { return Line; }

Text ExecutablePath() { return Executable; }

Text DocumentsFolder() { return Documents; }
Text SystemLogFolder() { return SystemLogs; }

bool IsExistingFolder(const Text& path) { return path == Documents || OtherFolders.count(path) != 0; }

LocalTime ReadLocalTime() {
  const Locked locked(StateLock);
  const LocalTime now = Now;
  // Carried up to the day, which is all a test's run needs.
  int seconds = ((Now.hour * 60) + Now.minute) * 60 + Now.second + NowStepSeconds;
  Now.day += seconds / 86400;
  seconds %= 86400;
  Now.hour = seconds / 3600;
  Now.minute = seconds / 60 % 60;
  Now.second = seconds % 60;
  return now;
}

std::int64_t CurrentFileTime() { return NowFileTime; }

// The double's local time is UTC: the civil date of the day count.
bool LocalTimeOfFileTime(std::int64_t fileTime, LocalTime& local) {
  if (fileTime < 0) return false;
  const std::int64_t seconds = fileTime / 10000000LL - 11644473600LL;  // from 1970
  std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const std::int64_t inDay = seconds - days * 86400;
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
  const int day = int(dayOfYear - (153 * shifted + 2) / 5 + 1);
  const int month = int(shifted < 10 ? shifted + 3 : shifted - 9);
  const int year = int(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  local = {year, month, day, int(inDay / 3600), int(inDay / 60 % 60), int(inDay % 60)};
  return true;
}

std::uint64_t SteadyMilliseconds() {
  const Locked locked(StateLock);
  const std::uint64_t now = ClockMilliseconds;
  ClockMilliseconds += ClockStep;
  return now;
}

std::uint32_t ProcessId() { return 4242; }

void PauseMilliseconds(int) {
  const Locked locked(StateLock);
  ++Pauses;
}

std::uint32_t UsableProcessors() { return Processors; }

void ReserveOpenFolders(std::size_t) {}

std::size_t OpenFilesAllowed() { return OpenFolderLimit > 0 ? std::size_t(OpenFolderLimit) : 0; }

// The double's address space has no limit.
void* HoldAddressSpace(std::size_t) {
  static char held;
  return &held;
}

void ReleaseAddressSpace(void*, std::size_t) {}

Text SystemMessage(ErrorCode code) {
  return code == 0xDEAD ? Text() : u"Message " + DecimalText(code) + u".\r\n";
}

std::uint32_t AnsiCodePage() { return AnsiPage; }

std::string EncodeAnsi(const Text& text) {
  return AnsiPage == 65001 ? TextToUtf8(text) : EncodeCodePage1252(text);
}

FileOutcome ReadWholeFile(const Text& path, std::uint64_t sizeLimit, std::string& bytes) {
  bytes.clear();
  if (TakeBusy(BusyReads, path) == FileOutcome::Busy) return FileOutcome::Busy;
  if (FailingReads.count(path) != 0) return FileOutcome::Failed;
  auto it = Files.find(path);
  if (it == Files.end()) return FileOutcome::Absent;
  const auto reported = ReportedSizes.find(path);
  const std::uint64_t size = reported != ReportedSizes.end() ? reported->second : it->second.size();
  if (size >= sizeLimit) return FileOutcome::TooLarge;
  bytes = it->second;
  return FileOutcome::Done;
}

namespace {
// A file read in pieces: what it held when it was opened, and how far.
struct OpenRead {
  std::string content;
  std::size_t at = 0;
};
std::map<ReadHandle, OpenRead> OpenReads;
ReadHandle LastReadHandle = 0;
}  // namespace

FileOutcome OpenToRead(const Text& path, std::uint64_t sizeLimit, ReadHandle& file) {
  std::string content;
  const FileOutcome outcome = ReadWholeFile(path, sizeLimit, content);
  if (outcome != FileOutcome::Done) return outcome;
  file = ++LastReadHandle;
  OpenReads[file].content = std::move(content);
  return FileOutcome::Done;
}

bool ReadPiece(ReadHandle file, std::size_t most, std::string& piece) {
  OpenRead& open = OpenReads.at(file);
  piece = open.content.substr(open.at, most);
  open.at += piece.size();
  return true;
}

void CloseReadFile(ReadHandle file) { OpenReads.erase(file); }

FileOutcome CreateReplacement(const Text& tempPath, const Text&, WriteHandle& file) {
  OpenedForWriting.push_back(tempPath);
  if (FailingWrites.count(tempPath) != 0) return FileOutcome::Failed;
  Files[tempPath].clear();
  Security.erase(tempPath);
  file = ++LastWriteHandle;
  OpenWrites[file] = tempPath;
  return FileOutcome::Done;
}

bool WriteToFile(WriteHandle file, const std::string& bytes) {
  const Text& path = OpenWrites.at(file);
  std::string& content = Files[path];
  const auto room = WriteRoom.find(path);
  const std::size_t left =
      room == WriteRoom.end() ? bytes.size() : room->second - std::min(room->second, content.size());
  content += bytes.substr(0, left);
  Unflushed.insert(path);
  return left >= bytes.size();
}

bool FlushToDisk(WriteHandle file) {
  Unflushed.erase(OpenWrites.at(file));
  return true;
}

bool CloseWrittenFile(WriteHandle file) {
  OpenWrites.erase(file);
  return true;
}

FileOutcome PutReplacementInPlace(const Text& tempPath, const Text& path) {
  if (Unflushed.count(tempPath) != 0 || Files.count(tempPath) == 0) return FileOutcome::Failed;
  if (TakeBusy(BusyReplaces, path) == FileOutcome::Busy) return FileOutcome::Busy;
  const bool replacing = Files.count(path) != 0;
  if (replacing && StrandedReplaces.count(path) != 0) {
    Files.erase(path);
    Security.erase(path);
    return FileOutcome::Stranded;
  }
  if (FailingWrites.count(path) != 0) return FileOutcome::Failed;
  Files[path] = std::move(Files[tempPath]);
  Files.erase(tempPath);
  const auto taken = Security.find(tempPath);
  if (!replacing && taken != Security.end()) Security[path] = taken->second;
  if (!replacing && taken == Security.end()) Security.erase(path);
  Security.erase(tempPath);
  return FileOutcome::Done;
}

void RemoveFile(const Text& path) {
  Files.erase(path);
  Security.erase(path);
  Unflushed.erase(path);
}

FileOutcome CreateNewFile(const Text& path, const std::string& bytes) {
  OpenedForWriting.push_back(path);
  if (FailingWrites.count(path) != 0 || Files.count(path) != 0) return FileOutcome::Failed;
  Files[path] = bytes;
  return FileOutcome::Done;
}

FileOutcome TryLock(const Text& lockPath, LockHandle& lock) {
  if (HeldLocks.count(lockPath) != 0) return FileOutcome::Busy;
  if (!TakenLocks.insert(lockPath).second) return FileOutcome::Busy;
  lock = 1;
  return FileOutcome::Done;
}

void Unlock(const Text& lockPath, LockHandle) { TakenLocks.erase(lockPath); }

Text FullTargetPath(const Text& typed) { return typed; }

namespace {

// Someone else was quicker: the entry goes, but not by the program's hand.
bool Vanished(Node& node) {
  if (!node.vanishes) return false;
  Detach(node);
  return true;
}

}  // namespace

ErrorCode OpenTopFolder(const Text& path, FolderHandle& folder) {
  const Locked locked(StateLock);
  if (OpenFolderLimit > 0 && OpenFolders >= OpenFolderLimit) return ErrorTooManyOpenFiles;
  if (OrdinaryForm(path) != TreeBase) return ErrorPathNotFound;
  if (Tree->openError != 0) return Tree->openError;
  folder = reinterpret_cast<FolderHandle>(Tree.get());
  ++OpenFolders;
  ++OpenHandles[Tree.get()];
  return 0;
}

bool (*BeforeSubFolderOpens)(FolderHandle, const NativeName&) = nullptr;

ErrorCode OpenSubFolder(FolderHandle parent, const NativeName& name, FolderHandle& folder, FileId listedId) {
  if (BeforeSubFolderOpens != nullptr && BeforeSubFolderOpens(parent, name)) return ErrorLinkRefused;
  const Locked locked(StateLock);
  if (OpenFolderLimit > 0 && OpenFolders >= OpenFolderLimit) return ErrorTooManyOpenFiles;
  Node* node = Child(*NodeOf(parent), name);
  if (node == nullptr || node->deletionPending || Vanished(*node)) return ErrorPathNotFound;
  if (IsLink(*node)) return ErrorLinkRefused;
  if (node->mountPoint) return ErrorMountPoint;
  // Numbers of one width only are compared, as the real layers compare them.
  const FileId opened = node->handleNumbered ? node->handleNumber : NarrowFileId(node->id);
  if (IsKnownFileId(listedId) && IsKnownFileId(opened) && listedId.wide == opened.wide && listedId != opened)
    return ErrorNotTheListedFolder;
  if (!IsFolder(*node)) return ErrorNotAFolder;
  if (node->openError != 0) return node->openError;
  folder = reinterpret_cast<FolderHandle>(node);
  ++OpenFolders;
  ++OpenHandles[node];
  return 0;
}

void CloseFolder(FolderHandle folder) {
  const Locked locked(StateLock);
  --OpenFolders;
  const auto open = OpenHandles.find(NodeOf(folder));
  if (open != OpenHandles.end() && --open->second == 0) OpenHandles.erase(open);
}

bool IdentifyFolder(FolderHandle folder, FolderIdentity& identity) {
  const Locked locked(StateLock);
  const Node& node = *NodeOf(folder);
  identity.volume = 1;
  if (EveryFolderReports)
    identity.file = NarrowFileId(ReportedFileNumber);
  else if (node.handleNumbered)
    identity.file = node.handleNumber;
  else
    identity.file = NarrowFileId(static_cast<std::uint64_t>(folder));
  return IsKnownFileId(identity.file);
}

ErrorCode StillListedAs(FolderHandle parent, const NativeName& name, FolderHandle, const FolderIdentity& identity,
                        bool& same) {
  const Locked locked(StateLock);
  const Node* listed = Child(*NodeOf(parent), name);
  FolderIdentity now;
  same = listed != nullptr && IdentifyFolder(reinterpret_cast<FolderHandle>(listed), now) && now == identity;
  return 0;
}

// A listing goes through the entries there were when it started, as a real
// one is not thrown off by entries that move or go meanwhile.
struct FolderListing {
  Node* folder = nullptr;
  std::vector<const Node*> entries;
  std::size_t position = 0;
  ErrorCode error = 0;
};

ErrorCode StartListing(FolderHandle folder, bool, FolderListing*& listing) {
  const Locked locked(StateLock);
  ++NodeOf(folder)->listings;
  if (NodeOf(folder)->listError != 0) return NodeOf(folder)->listError;
  listing = new FolderListing;
  listing->folder = NodeOf(folder);
  for (const auto& child : listing->folder->children) listing->entries.push_back(child.get());
  return 0;
}

namespace {

// The entry, when it is still in the folder.
const Node* StillThere(const Node& folder, const Node* entry, std::size_t hint) {
  if (hint < folder.children.size() && folder.children[hint].get() == entry) return entry;
  for (const auto& child : folder.children)
    if (child.get() == entry) return entry;
  return nullptr;
}

}  // namespace

bool NextEntry(FolderListing* listing, ListedEntry& entry) {
  const Locked locked(StateLock);
  Node& folder = *listing->folder;
  // A listing shows "." and ".." first, as the real ones may.
  if (listing->position < 2) {
    entry.name = listing->position == 0 ? TextToNative(u".") : TextToNative(u"..");
    entry.attributes = AttributeDirectory;
    ++listing->position;
    return true;
  }
  const Node* node = nullptr;
  while (node == nullptr) {
    const std::size_t index = listing->position - 2;
    if (folder.listBreakError != 0 && index >= folder.listBreakAfter) {
      listing->error = folder.listBreakError;
      return false;
    }
    if (index >= listing->entries.size()) {
      if (fake::AfterListing != nullptr) fake::AfterListing(folder);
      return false;
    }
    ++listing->position;
    node = StillThere(folder, listing->entries[index], index);
  }
  entry.name = node->name;
  // As on each system: Windows lists hidden and system, and each entry's
  // number; Linux reads them from the folder once it is open.
  const std::uint32_t listed =
      ListingShowsHiddenAndSystem ? ~0u : (AttributeDirectory | AttributeReparsePoint | AttributeReadOnly);
  entry.attributes = WalkAttributes(*node) & listed;
  if (!ListingShowsHiddenAndSystem)
    entry.id = FileId();
  else
    entry.id = node->listingNumbered ? node->listingNumber
               : node->handleNumbered ? node->handleNumber
                                      : NarrowFileId(node->id);
  return true;
}

ErrorCode ListingError(const FolderListing* listing) { return listing->error; }

void EndListing(FolderListing* listing) { delete listing; }

std::uint32_t FolderAttributes(FolderHandle folder, const ListedEntry&) {
  const Locked locked(StateLock);
  return WalkAttributes(*NodeOf(folder));
}

ErrorCode DeleteFileIn(FolderHandle folder, const NativeName& name) {
  const Locked locked(StateLock);
  Node* node = Child(*NodeOf(folder), name);
  if (node == nullptr || node->deletionPending || Vanished(*node)) return ErrorFileNotFound;
  if (node->removeError != 0) return node->removeError;
  if (node->mountPoint) return ErrorMountPoint;
  if (IsFolder(*node) && !IsLink(*node)) return ErrorAccessDenied;
  RecordRemoval(u"file ", *node);
  Detach(*node);
  return 0;
}

ErrorCode RemoveFolderIn(FolderHandle folder, const NativeName& name) {
  const Locked locked(StateLock);
  Node* node = Child(*NodeOf(folder), name);
  if (node == nullptr || Vanished(*node)) return ErrorPathNotFound;
  if (node->removeError != 0) return node->removeError;
  if (node->mountPoint) return ErrorMountPoint;
  if (!IsFolder(*node)) return ErrorNotAFolder;
  DropPendingChildren(*node);
  // A link goes by itself: what it leads to is not its content.
  if (!node->children.empty() && !IsLink(*node)) return ErrorFolderNotEmpty;
  RecordRemoval(u"folder ", *node);
  Detach(*node);
  return 0;
}

namespace {

// The entry `name` of `folder` when its facts can be read.
ErrorCode ReadableEntry(FolderHandle folder, const NativeName& name, Node*& node) {
  node = Child(*NodeOf(folder), name);
  if (node == nullptr) return ErrorFileNotFound;
  return node->readError;
}

}  // namespace

ErrorCode FileSizeIn(FolderHandle folder, const ListedEntry& entry, std::uint64_t& size) {
  const Locked locked(StateLock);
  Node* node = nullptr;
  const ErrorCode code = ReadableEntry(folder, entry.name, node);
  if (code == 0) size = node->attributes & AttributeReparsePoint ? 0 : node->content.size();
  return code;
}

ErrorCode ChangeTimeIn(FolderHandle folder, const NativeName& name, std::int64_t& fileTime) {
  const Locked locked(StateLock);
  Node* node = nullptr;
  const ErrorCode code = ReadableEntry(folder, name, node);
  if (code != 0) return code;
  // As the real layers: a time of 0 is one the file system does not keep.
  if (node->changeTime <= 0) return ErrorTimeNotKept;
  fileTime = node->changeTime;
  return 0;
}

ErrorCode ReadFileStartIn(FolderHandle folder, const NativeName& name, std::size_t limit, std::string& bytes) {
  const Locked locked(StateLock);
  bytes.clear();
  Node* node = nullptr;
  const ErrorCode code = ReadableEntry(folder, name, node);
  if (code != 0) return code;
  if (node->attributes & (AttributeReparsePoint | AttributeDirectory)) return ErrorAccessDenied;
  bytes = node->content.substr(0, limit);
  return 0;
}

#ifdef _WIN32
Text NativeToText(const NativeName& name) { return Text(name.begin(), name.end()); }
NativeName TextToNative(const Text& text) { return NativeName(text.begin(), text.end()); }
#else
Text NativeToText(const NativeName& name) { return Utf8ToText(name, InvalidBytes::Keep); }
NativeName TextToNative(const Text& text) { return TextToUtf8(text, InvalidBytes::Keep); }
#endif
