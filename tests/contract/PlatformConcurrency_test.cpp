// The walk's services called from several threads at once, each thread on
// a sub-tree of its own, as the sweep's workers call them. The same cases run
// over the double and over the real layer, and under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "contract/ContractTree.h"
#include "platform/Platform.h"
#include "text/Texts.h"

namespace {

constexpr int Workers = 8;
constexpr int Depth = 3;            // levels of folders below a worker's own
constexpr int FoldersPerLevel = 3;  // sub-folders of each folder above the last level
constexpr int FilesPerFolder = 4;

using Paths = std::vector<std::string>;

NativeName Name(const std::string& utf8) { return TextToNative(Utf8ToText(utf8)); }
std::string Utf8(const NativeName& name) { return TextToUtf8(NativeToText(name)); }

// Folders and files below `folder`, names carrying the worker's own mark so
// that an entry listed in another worker's folder shows.
void MakeSubTree(ContractTree& tree, const std::string& folder, const std::string& mark, int depth, Paths& made) {
  tree.MakeFolder(folder);
  made.push_back(folder + "/");
  for (int i = 0; i < FilesPerFolder; ++i) {
    const std::string file = folder + "/" + mark + "-f" + std::to_string(i);
    tree.MakeFile(file);
    made.push_back(file);
  }
  if (depth == 0) return;
  for (int i = 0; i < FoldersPerLevel; ++i)
    MakeSubTree(tree, folder + "/" + mark + "-d" + std::to_string(i), mark, depth - 1, made);
}

// What one worker saw and what went wrong for it; written by that worker
// alone, read once every worker has ended.
struct WorkerReport {
  Paths seen;
  std::vector<std::string> problems;
  std::vector<std::tuple<std::uint64_t, bool, std::uint64_t, std::uint64_t>> identities;  // volume, file
};

struct Listed {
  std::vector<ListedEntry> folders, files;
};

bool ListFolder(FolderHandle folder, const std::string& path, Listed& listed, WorkerReport& report) {
  FolderListing* listing = nullptr;
  if (const ErrorCode code = StartListing(folder, false, listing); code != 0) {
    report.problems.push_back("listing " + path + ": " + std::to_string(code));
    return false;
  }
  ListedEntry entry;
  while (NextEntry(listing, entry)) {
    const std::string name = Utf8(entry.name);
    if (name == "." || name == "..") continue;
    (entry.attributes & AttributeDirectory ? listed.folders : listed.files).push_back(entry);
  }
  const ErrorCode error = ListingError(listing);
  EndListing(listing);
  if (error != 0) report.problems.push_back("listing " + path + " cut short: " + std::to_string(error));
  return error == 0;
}

Paths NamesOf(const std::vector<ListedEntry>& entries) {
  Paths names;
  for (const ListedEntry& entry : entries) names.push_back(Utf8(entry.name));
  std::sort(names.begin(), names.end());
  return names;
}

void LookAtFile(FolderHandle folder, const ListedEntry& file, const std::string& path, WorkerReport& report) {
  std::uint64_t size = 0;
  std::int64_t changed = 0;
  std::string bytes;
  if (const ErrorCode code = FileSizeIn(folder, file, size); code != 0)
    report.problems.push_back("size of " + path + ": " + std::to_string(code));
  if (const ErrorCode code = ChangeTimeIn(folder, file.name, changed); code != 0)
    report.problems.push_back("change time of " + path + ": " + std::to_string(code));
  if (const ErrorCode code = ReadFileStartIn(folder, file.name, 64, bytes); code != 0)
    report.problems.push_back("start of " + path + ": " + std::to_string(code));
  else if (bytes.size() != size)
    report.problems.push_back("start of " + path + ": " + std::to_string(bytes.size()) + " bytes of " +
                              std::to_string(size));
}

// Lists the folder twice, looks at and deletes its files, walks and removes
// its sub-folders: every walk service on the worker's own handles.
void EmptyFolder(FolderHandle folder, const std::string& path, WorkerReport& report) {
  FolderIdentity identity;
  if (IdentifyFolder(folder, identity))
    report.identities.emplace_back(identity.volume, identity.file.wide, identity.file.low, identity.file.high);
  else
    report.problems.push_back("identity of " + path);
  Listed first, again;
  if (!ListFolder(folder, path, first, report) || !ListFolder(folder, path, again, report)) return;
  if (NamesOf(first.files) != NamesOf(again.files) || NamesOf(first.folders) != NamesOf(again.folders))
    report.problems.push_back("listed again otherwise: " + path);
  for (const ListedEntry& file : first.files) {
    const std::string filePath = path + "/" + Utf8(file.name);
    report.seen.push_back(filePath);
    LookAtFile(folder, file, filePath, report);
    if (const ErrorCode code = DeleteFileIn(folder, file.name); code != 0)
      report.problems.push_back("deleting " + filePath + ": " + std::to_string(code));
  }
  for (const ListedEntry& sub : first.folders) {
    const std::string subPath = path + "/" + Utf8(sub.name);
    report.seen.push_back(subPath + "/");
    FolderHandle opened = NoFolder;
    if (const ErrorCode code = OpenSubFolder(folder, sub.name, opened, sub.id); code != 0) {
      report.problems.push_back("opening " + subPath + ": " + std::to_string(code));
      continue;
    }
    if (!(FolderAttributes(opened, sub) & AttributeDirectory)) report.problems.push_back("attributes of " + subPath);
    EmptyFolder(opened, subPath, report);
    CloseFolder(opened);
    if (const ErrorCode code = RemoveFolderIn(folder, sub.name); code != 0)
      report.problems.push_back("removing " + subPath + ": " + std::to_string(code));
  }
}

// One worker: the top opened on its own handle, then its own sub-tree.
void SweepOwnSubTree(const Text& top, const std::string& own, WorkerReport& report) {
  FolderHandle topFolder = NoFolder, ownFolder = NoFolder;
  if (const ErrorCode code = OpenTopFolder(top, topFolder); code != 0) {
    report.problems.push_back("opening the top: " + std::to_string(code));
    return;
  }
  if (const ErrorCode code = OpenSubFolder(topFolder, Name(own), ownFolder); code != 0) {
    report.problems.push_back("opening " + own + ": " + std::to_string(code));
  } else {
    report.seen.push_back(own + "/");
    EmptyFolder(ownFolder, own, report);
    CloseFolder(ownFolder);
  }
  CloseFolder(topFolder);
}

}  // namespace

TEST(PlatformThreads, TwoThreadsStartAndAreJoined) {
  int first = 0, second = 0;
  std::thread one([&first] { first = 1; });
  std::thread two([&second] { second = 2; });
  one.join();
  two.join();
  EXPECT_EQ(first + second, 3);
}

TEST(PlatformThreads, WorkersEachOnTheirOwnSubTreeWalkAndEmptyIt) {
  std::unique_ptr<ContractTree> tree = NewContractTree();
  std::vector<Paths> made(Workers);
  Paths remaining;
  for (int w = 0; w < Workers; ++w) {
    const std::string own = "w" + std::to_string(w);
    MakeSubTree(*tree, own, own, Depth, made[w]);
    std::sort(made[w].begin(), made[w].end());
    remaining.push_back(own + "/");
  }
  std::vector<WorkerReport> reports(Workers);
  std::vector<std::thread> workers;
  const Text top = tree->TopPath();
  for (int w = 0; w < Workers; ++w)
    workers.emplace_back(SweepOwnSubTree, top, "w" + std::to_string(w), std::ref(reports[w]));
  for (std::thread& worker : workers) worker.join();

  std::vector<std::tuple<std::uint64_t, bool, std::uint64_t, std::uint64_t>> identities;
  for (int w = 0; w < Workers; ++w) {
    SCOPED_TRACE("worker " + std::to_string(w));
    EXPECT_EQ(reports[w].problems, std::vector<std::string>{});
    std::sort(reports[w].seen.begin(), reports[w].seen.end());
    EXPECT_EQ(reports[w].seen, made[w]);
    identities.insert(identities.end(), reports[w].identities.begin(), reports[w].identities.end());
  }
  std::sort(identities.begin(), identities.end());
  EXPECT_EQ(std::adjacent_find(identities.begin(), identities.end()), identities.end()) << "two folders, one identity";
  EXPECT_EQ(tree->Paths(), remaining);
}
