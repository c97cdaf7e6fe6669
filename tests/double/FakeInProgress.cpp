#include "double/FakeInProgress.h"

#include <map>

namespace fake {

int FileInProgressRoom = -1;
int StopAfterChecks = -1;
int StopChecks = 0;
bool WatchingForStop = false;
bool LogClosedNoticed = false;
std::set<Text> FilesWhenLogClosed;
void (*OnStopCheck)() = nullptr;
void (*BeforeFileInProgressWrite)() = nullptr;
std::set<Text> ForeignFiles;
std::set<Text> FoldersOpenToOthers;

namespace {

std::map<FileInProgressHandle, Text> FileInProgressPaths;
FileInProgressHandle NextHandle = 1;

FileInProgressHandle Hold(const Text& path) {
  TakenLocks.insert(path);
  FileInProgressPaths[NextHandle] = path;
  return NextHandle++;
}

}  // namespace

void ResetFilesInProgress() {
  FileInProgressRoom = -1;
  StopAfterChecks = -1;
  StopChecks = 0;
  WatchingForStop = false;
  LogClosedNoticed = false;
  FilesWhenLogClosed.clear();
  OnStopCheck = nullptr;
  BeforeFileInProgressWrite = nullptr;
  ForeignFiles.clear();
  FoldersOpenToOthers.clear();
  FileInProgressPaths.clear();
}

}  // namespace fake

using namespace fake;

FileOutcome CreateFileInProgress(const Text& path, const std::string& firstBytes, FileInProgressHandle& inProgress) {
  if (FailingWrites.count(path) != 0 || Files.count(path) != 0) return FileOutcome::Failed;
  if (FileInProgressRoom == 0) return FileOutcome::Failed;
  if (FileInProgressRoom > 0) --FileInProgressRoom;
  Files[path] = firstBytes;
  inProgress = Hold(path);
  return FileOutcome::Done;
}

bool WriteToFileInProgress(FileInProgressHandle inProgress, const std::string& bytes) {
  if (BeforeFileInProgressWrite != nullptr) BeforeFileInProgressWrite();
  if (FileInProgressRoom == 0) return false;
  if (FileInProgressRoom > 0) --FileInProgressRoom;
  Files[FileInProgressPaths.at(inProgress)] += bytes;
  return true;
}

FileOutcome HoldLeftFileInProgress(const Text& path, FileInProgressHandle& inProgress, std::string& bytes) {
  bytes.clear();
  if (HeldLocks.count(path) != 0 || TakenLocks.count(path) != 0) return FileOutcome::Busy;
  const auto it = Files.find(path);
  if (it == Files.end()) return FileOutcome::Absent;
  if (ForeignFiles.count(path) != 0) return FileOutcome::Foreign;
  if (FailingReads.count(path) != 0) return FileOutcome::Failed;
  bytes = it->second;
  inProgress = Hold(path);
  return FileOutcome::Done;
}

void ReleaseFileInProgress(const Text& path, FileInProgressHandle inProgress, bool remove) {
  if (remove) Files.erase(path);
  TakenLocks.erase(path);
  FileInProgressPaths.erase(inProgress);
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
