#include "double/FakeJournal.h"

#include <map>

namespace fake {

int JournalRoom = -1;
int StopAfterChecks = -1;
int StopChecks = 0;
bool WatchingForStop = false;
bool LogClosedNoticed = false;
std::set<Text> FilesWhenLogClosed;
void (*OnStopCheck)() = nullptr;
void (*BeforeJournalAppend)() = nullptr;
std::set<Text> ForeignFiles;
std::set<Text> FoldersOpenToOthers;

namespace {

std::map<JournalHandle, Text> JournalPaths;
JournalHandle NextHandle = 1;

JournalHandle Hold(const Text& path) {
  TakenLocks.insert(path);
  JournalPaths[NextHandle] = path;
  return NextHandle++;
}

}  // namespace

void ResetJournals() {
  JournalRoom = -1;
  StopAfterChecks = -1;
  StopChecks = 0;
  WatchingForStop = false;
  LogClosedNoticed = false;
  FilesWhenLogClosed.clear();
  OnStopCheck = nullptr;
  BeforeJournalAppend = nullptr;
  ForeignFiles.clear();
  FoldersOpenToOthers.clear();
  JournalPaths.clear();
}

}  // namespace fake

using namespace fake;

FileOutcome CreateJournal(const Text& path, const std::string& firstBytes, JournalHandle& journal) {
  if (FailingWrites.count(path) != 0 || Files.count(path) != 0) return FileOutcome::Failed;
  if (JournalRoom == 0) return FileOutcome::Failed;
  if (JournalRoom > 0) --JournalRoom;
  Files[path] = firstBytes;
  journal = Hold(path);
  return FileOutcome::Done;
}

bool AppendToJournal(JournalHandle journal, const std::string& bytes) {
  if (BeforeJournalAppend != nullptr) BeforeJournalAppend();
  if (JournalRoom == 0) return false;
  if (JournalRoom > 0) --JournalRoom;
  Files[JournalPaths.at(journal)] += bytes;
  return true;
}

FileOutcome HoldLeftJournal(const Text& path, JournalHandle& journal, std::string& bytes) {
  bytes.clear();
  if (HeldLocks.count(path) != 0 || TakenLocks.count(path) != 0) return FileOutcome::Busy;
  const auto it = Files.find(path);
  if (it == Files.end()) return FileOutcome::Absent;
  if (ForeignFiles.count(path) != 0) return FileOutcome::Foreign;
  if (FailingReads.count(path) != 0) return FileOutcome::Failed;
  bytes = it->second;
  journal = Hold(path);
  return FileOutcome::Done;
}

void ReleaseJournal(const Text& path, JournalHandle journal, bool remove) {
  if (remove) Files.erase(path);
  TakenLocks.erase(path);
  JournalPaths.erase(journal);
}

std::vector<Text> FileNamesIn(const Text& folder) {
  std::vector<Text> names;
  const Text prefix = folder + PathSeparator;
  for (const auto& file : Files) {
    const Text& path = file.first;
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const Text name = path.substr(prefix.size());
    if (name.find(PathSeparator) == Text::npos) names.push_back(name);
  }
  return names;
}

bool OthersMayWriteIn(const Text& folder) { return FoldersOpenToOthers.count(folder) != 0; }

void WatchForStop() { WatchingForStop = true; }

void RunLogClosed() {
  LogClosedNoticed = true;
  FilesWhenLogClosed.clear();
  for (const auto& file : Files) FilesWhenLogClosed.insert(file.first);
}

bool StopRequested() {
  if (OnStopCheck != nullptr) OnStopCheck();
  const std::lock_guard<std::recursive_mutex> locked(StateLock);
  ++StopChecks;
  return StopAfterChecks >= 0 && StopChecks > StopAfterChecks;
}
