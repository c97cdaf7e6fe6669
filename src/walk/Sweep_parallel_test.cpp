// The sweep with many workers against the same sweep with one: whatever
// order the workers meet the entries in, the log, the counts and what is
// left of the tree must be the one-worker run's.
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "UFichiers.h"
#include "double/TestSupport.h"
#include "log/InProgress.h"
#include "walk/Sweep.h"

namespace {

using Strings = std::vector<std::string>;

// Each round another count; interleavings vary from one run to the next.
constexpr int ManyWorkers[] = {4, 16, 256};
constexpr int Rounds = 9;

// What a run did, as far as anyone can see it afterwards.
struct Outcome {
  SweepEnd end = SweepEnd::Finished;
  Strings lines;
  Strings inProgressLines;  // the file in progress's lines, put in the order of their places
  int emptied = 0;
  int alreadyEmpty = 0;
  int nothingOldEnough = 0;
  int inError = 0;
  int filesDeleted = 0;
  Strings removals;  // sorted: workers remove in an order of their own
  Strings tree;
};

// Long lists are told by their first difference, not printed whole.
void ExpectSameList(const Strings& got, const Strings& expected, const char* what) {
  if (got == expected) return;
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  ADD_FAILURE() << what << " differ at " << at << " of " << got.size() << " (one worker: " << expected.size()
                << ")\n  got:      " << (at < got.size() ? got[at] : "(end)")
                << "\n  expected: " << (at < expected.size() ? expected[at] : "(end)");
}

void ExpectSame(const Outcome& many, const Outcome& one) {
  EXPECT_EQ(int(many.end), int(one.end));
  ExpectSameList(many.lines, one.lines, "log lines");
  ExpectSameList(many.inProgressLines, many.lines, "the file in progress's lines, in the order of their places, and the log's");
  EXPECT_EQ(many.emptied, one.emptied);
  EXPECT_EQ(many.alreadyEmpty, one.alreadyEmpty);
  EXPECT_EQ(many.nothingOldEnough, one.nothingOldEnough);
  EXPECT_EQ(many.inError, one.inError);
  EXPECT_EQ(many.filesDeleted, one.filesDeleted);
  ExpectSameList(many.removals, one.removals, "removals");
  ExpectSameList(many.tree, one.tree, "trees afterwards");
}

std::int64_t DaysAgo(int days) { return fake::NowFileTime - days * FileTimeDay; }
constexpr int AgeDays = 30;

std::string N(int i) { return std::to_string(i); }

// A bin's usual content: files at its top, per-user folders with files and
// folders a few levels down, so that its purge has sub-folders to share.
void FillBin(const std::string& bin, int users, int foldersPerUser) {
  fake::AddBin(bin);
  fake::AddFile(bin + "/desktop.ini");
  fake::AddFile(bin + "/$R-top.txt");
  for (int u = 0; u < users; ++u) {
    const std::string user = bin + "/S-1-5-21-" + N(u);
    fake::AddFile(user + "/desktop.ini");
    for (int f = 0; f < foldersPerUser; ++f) {
      fake::AddFile(user + "/$RF" + N(f) + "/a.txt");
      fake::AddFile(user + "/$RF" + N(f) + "/sous/b.txt");
      fake::AddFile(user + "/$IF" + N(f));
    }
  }
}

// Pupils' folders, each with a bin and a few folders to walk beside it.
void Pupils(int count) {
  for (int p = 0; p < count; ++p) {
    const std::string pupil = "p" + N(p);
    FillBin(pupil + "/$RECYCLE.BIN", 2, 3);
    fake::AddFile(pupil + "/Documents/devoir.odt");
    fake::AddFolder(pupil + "/Documents/Cours/Maths");
    fake::AddFolder(pupil + "/Images");
  }
}

void RefusalsInBins() {
  Pupils(12);
  // At the bin's top, one level down, three down, five down.
  fake::AddFile("p1/$RECYCLE.BIN/held.txt").removeError = ErrorSharingViolation;
  fake::AddFile("p3/$RECYCLE.BIN/S-1-5-21-0/held.txt").removeError = ErrorSharingViolation;
  fake::AddFile("p3/$RECYCLE.BIN/S-1-5-21-1/$RF1/sous/held.txt").removeError = ErrorAccessDenied;
  fake::AddFile("p5/$RECYCLE.BIN/S-1-5-21-1/$RX/a/b/c/held.txt").removeError = ErrorSharingViolation;
  fake::AddFile("p5/$RECYCLE.BIN/S-1-5-21-1/$RX/a/b/c/free.txt");
  fake::AddFolder("p7/$RECYCLE.BIN/S-1-5-21-0/$RF2/sous/closed").openError = ErrorAccessDenied;
  fake::AddFile("p7/$RECYCLE.BIN/S-1-5-21-0/$RF2/sous/unlistable/x");
  fake::Find("p7/$RECYCLE.BIN/S-1-5-21-0/$RF2/sous/unlistable")->listError = ErrorAccessDenied;
  fake::AddFolder("p7/$RECYCLE.BIN/S-1-5-21-1/$RF0/stuck").removeError = ErrorSharingViolation;
  fake::Node& cut = *fake::Find("p9/$RECYCLE.BIN/S-1-5-21-1");
  cut.listBreakError = 64;  // a share whose session dropped part-way
  cut.listBreakAfter = 2;
  // Several refusals in one folder, and in sibling folders of one bin.
  for (int f = 0; f < 3; ++f)
    for (int i = 0; i < 3; ++i)
      fake::AddFile("p10/$RECYCLE.BIN/S-1-5-21-0/$RF" + N(f) + "/held" + N(i)).removeError = 32;
}

void RefusalsInTheScan() {
  Pupils(10);
  fake::AddFolder("p0/Documents/secret").openError = ErrorAccessDenied;
  fake::Find("p2/Documents")->listError = ErrorAccessDenied;
  fake::AddFolder("p4/Images/a/b/c/d").openError = ErrorAccessDenied;
  FillBin("p4/Images/a/b/$RECYCLE.BIN", 1, 2);  // a bin below, beside the refusal
  fake::Node& cut = *fake::Find("p6/Documents/Cours");
  cut.listBreakError = 64;
  cut.listBreakAfter = 0;
  fake::AddFolder("p8").openError = ErrorSharingViolation;
  for (int i = 0; i < 20; ++i) fake::AddFolder("p9/Images/album" + N(i)).openError = ErrorAccessDenied;
  // With bin refusals among them, warnings of both kinds interleave.
  fake::AddFile("p5/$RECYCLE.BIN/S-1-5-21-0/held").removeError = ErrorSharingViolation;
}

void ABinPastItsWarningBound() {
  Pupils(4);
  // 1,200 stuck files in six per-user folders, and each folder then stuck:
  // which thousand go out depends on the walk's order alone.
  fake::AddBin("p1/$RECYCLE.BIN");
  for (int u = 0; u < 6; ++u)
    for (int i = 0; i < 200; ++i)
      fake::AddFile("p1/$RECYCLE.BIN/S-" + N(u) + "/$R" + N(i) + "/held").removeError = ErrorSharingViolation;
  fake::AddFile("p2/$RECYCLE.BIN/held").removeError = ErrorSharingViolation;  // the next bin starts afresh
}

// 1,100 stuck files, one in each folder of two per-user folders: every
// refusal is kept, the folders they kept are cut at their own bound; past
// them, a folder that cannot be listed is kept as well.
void AThousandRefusalsInOneBin() {
  Pupils(3);
  fake::AddBin("p1/$RECYCLE.BIN");
  for (int i = 0; i < 1100; ++i) {
    const std::string user = "p1/$RECYCLE.BIN/S-1-5-21-" + N(i % 2) + "/";
    fake::AddFileWith(user + "$I" + N(i), RecordOfVersion2(DaysAgo(AgeDays + 10)));
    fake::AddFile(user + "$R" + N(i) + "/held").removeError = ErrorSharingViolation;
  }
  fake::AddFolder("p1/$RECYCLE.BIN/S-1-5-21-1/$R999/sub").listError = ErrorAccessDenied;
  fake::AddFile("p2/$RECYCLE.BIN/held").removeError = ErrorSharingViolation;
}

// More refusals than a bin's bytes allow, far down, in many folders.
void ABinPastItsByteBound() {
  Pupils(2);
  fake::AddBin("p1/$RECYCLE.BIN");
  std::string far;
  for (int level = 0; level < 10; ++level) far += "/" + std::string(60, 'n');
  for (int f = 0; f < 30; ++f)
    for (int i = 0; i < 60; ++i)
      fake::AddFile("p1/$RECYCLE.BIN/S-1-5-21-0/$R" + N(f) + far + "/f" + N(i)).removeError = 32;
}

// A stuck file at the bottom of an old item's deep chain, sides to share on
// the way, and a refusal in the item after it.
void ADeepStuckChainThenARefusal() {
  Pupils(2);
  const std::string user = "p1/$RECYCLE.BIN/S-1-5-21-0/";
  fake::AddFileWith(user + "$Ichain", RecordOfVersion2(DaysAgo(AgeDays + 10)));
  std::string deep = user + "$Rchain";
  for (int level = 0; level < 250; ++level) {
    deep += "/d" + N(level % 7);
    fake::AddFile(deep + "/side" + N(level) + "/f");
  }
  fake::AddFile(deep + "/held").removeError = ErrorSharingViolation;
  fake::AddFileWith(user + "$Ilate", RecordOfVersion2(DaysAgo(AgeDays + 10)));
  fake::AddFile(user + "$Rlate/late").removeError = ErrorAccessDenied;
}

void TheScanPastItsWarningBound() {
  Pupils(3);
  FillBin("p1/$RECYCLE.BIN", 4, 20);  // its purge shared, its end may come from another worker
  // 10,050 folders that cannot be opened, in twenty folders walked in parallel.
  for (int f = 0; f < 20; ++f)
    for (int i = 0; i < 503; ++i)
      fake::AddFolder("p1/Classes/c" + N(f) + "/e" + N(i)).openError = ErrorAccessDenied;
  fake::AddFile("p2/$RECYCLE.BIN/held").removeError = ErrorSharingViolation;
}

void UnreadableBins() {
  Pupils(8);
  fake::Find("p1/$RECYCLE.BIN")->listError = ErrorAccessDenied;
  fake::Find("p3/$RECYCLE.BIN")->openError = ErrorSharingViolation;
  fake::Node& cut = *fake::Find("p5/$RECYCLE.BIN");
  cut.listBreakError = 64;
  cut.listBreakAfter = 1;
}

void ALargeBinWithManySubFolders() {
  Pupils(2);
  FillBin("big/$RECYCLE.BIN", 4, 40);
  for (int u = 0; u < 4; ++u)
    for (int f = 0; f < 40; f += 7)
      fake::AddFile("big/$RECYCLE.BIN/S-1-5-21-" + N(u) + "/$RF" + N(f) + "/sous/held").removeError = 32;
  fake::AddFile("big/$RECYCLE.BIN/S-1-5-21-3/$RF39/sous/c/d/e/held").removeError = ErrorAccessDenied;
}

void ADeepChainInABin() {
  Pupils(3);
  std::string deep = "p1/$RECYCLE.BIN/S-1-5-21-0";
  for (int level = 0; level < 300; ++level) {
    deep += "/d" + N(level % 10);
    fake::AddFile(deep + "/f");
    fake::AddFolder(deep + "/side" + N(level));
  }
  fake::AddFile(deep + "/held").removeError = ErrorSharingViolation;
}

void EntriesOthersTouch() {
  Pupils(6);
  fake::AddFile("p1/$RECYCLE.BIN/gone.txt").vanishes = true;
  fake::Find("p2/$RECYCLE.BIN/S-1-5-21-0/$RF1")->vanishes = true;
  fake::AddFile("p3/$RECYCLE.BIN/S-1-5-21-1/pending").deletionPending = true;
  fake::AddFolder("p4/$RECYCLE.BIN/S-1-5-21-0/lien", AttributeReparsePoint);
  fake::AddFile("p4/$RECYCLE.BIN/S-1-5-21-0/lien/canary");
  fake::AddMountPoint("p4/$RECYCLE.BIN/S-1-5-21-1/Commun");
  fake::AddFile("p4/$RECYCLE.BIN/S-1-5-21-1/Commun/cours.pdf");
  fake::Find("p5/Images")->vanishes = true;
}

// Items on both sides of the age limit in several bins, one old item stuck.
void AgedBins() {
  Pupils(4);
  for (int p = 0; p < 10; ++p) {
    const std::string user = "a" + N(p) + "/$RECYCLE.BIN/S-1-5-21-" + N(p) + "/";
    fake::AddBin("a" + N(p) + "/$RECYCLE.BIN");
    for (int i = 0; i < 6; ++i) {
      const int age = i % 2 == 0 ? AgeDays + 10 : AgeDays - 10;
      fake::AddFileWith(user + "$I" + N(i) + ".txt", RecordOfVersion2(DaysAgo(age)));
      fake::AddFileWith(user + "$R" + N(i) + ".txt", std::string(10 + i, 'r'));
      fake::AddFileWith(user + "$IF" + N(i), RecordOfVersion2(DaysAgo(age)));
      fake::AddFileWith(user + "$RF" + N(i) + "/a/b.txt", "bb");
    }
    fake::AddFileWith(user + "$RORPHAN", "o", DaysAgo(AgeDays + 50));
  }
  fake::Find("a3/$RECYCLE.BIN/S-1-5-21-3/$R0.txt")->removeError = ErrorSharingViolation;
  fake::Find("a6/$RECYCLE.BIN/S-1-5-21-6/$RF2/a/b.txt")->removeError = ErrorAccessDenied;
  fake::Find("a8/$RECYCLE.BIN/S-1-5-21-8")->listError = ErrorAccessDenied;
}

// Old items whose parts someone else removes meanwhile, and a listing cut short.
void AgedBinsOthersTouch() {
  AgedBins();
  fake::Find("a1/$RECYCLE.BIN/S-1-5-21-1/$R0.txt")->vanishes = true;
  fake::Find("a2/$RECYCLE.BIN/S-1-5-21-2/$IF2")->vanishes = true;
  fake::Find("a4/$RECYCLE.BIN/S-1-5-21-4/$RF4")->vanishes = true;
  fake::Node& cut = *fake::Find("a5/$RECYCLE.BIN/S-1-5-21-5");
  cut.listBreakError = 64;
  cut.listBreakAfter = 3;
}

// Folder chains in a bin, a file and a folder beside the way at each level.
void ChainsInABin(int chains, int depth) {
  Pupils(2);
  for (int c = 0; c < chains; ++c) {
    fake::AddFileWith("p1/$RECYCLE.BIN/S-1-5-21-0/$Ichaine" + N(c), RecordOfVersion2(DaysAgo(AgeDays + 10)));
    std::string deep = "p1/$RECYCLE.BIN/S-1-5-21-0/$Rchaine" + N(c);
    for (int level = 0; level < depth; ++level) {
      deep += "/d";
      fake::AddFile(deep + "/f");
      fake::AddFolder(deep + "/cote");
    }
    fake::AddFile(deep + "/held").removeError = ErrorSharingViolation;  // warnings from the bottom up
  }
}
// Each chain deeper than the limit lets one worker go, each chain for itself.
void ChainsDeeperThanTheLimit() { ChainsInABin(4, 60); }
// Each chain fits under the limit; together they do not.
void ChainsThatFitOneAtATime() { ChainsInABin(3, 25); }
// The scan goes down chains outside bins, each with a bin at its end; one is
// deeper than the limit lets one worker hold, and its bin has a refusal.
void ScanChainsWithBinsAtTheirEnds() {
  for (int p = 0; p < 6; ++p) {
    std::string deep = "p" + N(p);
    for (int level = 0; level < (p == 3 ? 40 : 18); ++level) {
      deep += "/d";
      fake::AddFolder(deep + "/cote");
    }
    FillBin(deep + "/$RECYCLE.BIN", 2, 2);
    if (p == 1 || p == 3) fake::AddFile(deep + "/$RECYCLE.BIN/held").removeError = ErrorSharingViolation;
  }
}
// A bin with an old item stuck and one that goes, with records, for runs
// that take old items only.
void BinWithOldItems(const std::string& bin) {
  FillBin(bin, 1, 1);
  const std::string user = bin + "/S-1-5-21-9/";
  fake::AddFileWith(user + "$Iheld.txt", RecordOfVersion2(DaysAgo(AgeDays + 10)));
  fake::AddFileWith(user + "$Rheld.txt", "h").removeError = ErrorSharingViolation;
  fake::AddFileWith(user + "$Iold.txt", RecordOfVersion2(DaysAgo(AgeDays + 10)));
  fake::AddFileWith(user + "$Rold.txt", "o");
}
// One chain ten times deeper than the limit, with a bin listed after the
// chain's folder every 20 levels: the scan comes back to levels it let go of.
void AScanChainFarDeeperThanTheLimit() {
  Pupils(2);
  std::string deep = "p5";
  for (int level = 1; level <= 300; ++level) {
    const std::string parent = deep;
    deep += "/d";
    fake::AddFolder(deep);
    if (level % 20 != 0) continue;
    if (level % 60 == 0)
      BinWithOldItems(parent + "/z/$RECYCLE.BIN");
    else
      FillBin(parent + "/z/$RECYCLE.BIN", 1, 1);
  }
  BinWithOldItems(deep + "/$RECYCLE.BIN");
}

SweepMode Sweeping() { return SweepMode{}; }
SweepMode ListingOnly() { return ModeFor(true, 0, fake::NowFileTime); }
SweepMode OldItemsOnly() { return ModeFor(false, AgeDays, fake::NowFileTime); }
SweepMode ListingOldItems() { return ModeFor(true, AgeDays, fake::NowFileTime); }

struct Case {
  const char* name;
  void (*make)();
  SweepMode (*mode)();
  int openLimit = 0;  // folders open at once, as descriptors allow; 0: no limit
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case Cases[] = {
    {"RefusalsAtSeveralDepthsInSeveralBins", RefusalsInBins, Sweeping},
    {"RefusalsInTheScanOutsideBins", RefusalsInTheScan, Sweeping},
    {"ABinPastItsWarningBound", ABinPastItsWarningBound, Sweeping},
    {"TheScanPastItsWarningBound", TheScanPastItsWarningBound, Sweeping},
    {"BinsThatCannotBeListed", UnreadableBins, Sweeping},
    {"ALargeBinWithManySubFolders", ALargeBinWithManySubFolders, Sweeping},
    {"ADeepChainInABin", ADeepChainInABin, Sweeping},
    {"EntriesOthersRemoveLinksMountPoints", EntriesOthersTouch, Sweeping},
    {"ListingOnlyWithRefusals", RefusalsInBins, ListingOnly},
    {"ListingOnlyBinsThatCannotBeListed", UnreadableBins, ListingOnly},
    {"OnlyOldItems", AgedBins, OldItemsOnly},
    {"ListingOldItems", AgedBins, ListingOldItems},
    {"OldItemsOthersRemove", AgedBinsOthersTouch, OldItemsOnly},
    {"ChainsDeeperThanTheDescriptorLimit", ChainsDeeperThanTheLimit, Sweeping, 40},
    {"ListingOnlyChainsDeeperThanTheDescriptorLimit", ChainsDeeperThanTheLimit, ListingOnly, 40},
    {"OldItemsChainsDeeperThanTheDescriptorLimit", ChainsDeeperThanTheLimit, OldItemsOnly, 40},
    {"ListingOldItemsChainsDeeperThanTheDescriptorLimit", ChainsDeeperThanTheLimit, ListingOldItems, 40},
    {"ChainsThatFitUnderTheDescriptorLimitOneAtATime", ChainsThatFitOneAtATime, Sweeping, 40},
    {"ScanChainsUnderTheDescriptorLimit", ScanChainsWithBinsAtTheirEnds, Sweeping, 30},
    {"AThousandRefusalsInOneBin", AThousandRefusalsInOneBin, Sweeping},
    {"OldItemsAThousandRefusalsInOneBin", AThousandRefusalsInOneBin, OldItemsOnly},
    {"ListingOnlyAThousandItemsInOneBin", AThousandRefusalsInOneBin, ListingOnly},
    {"ListingOldItemsAThousandItemsInOneBin", AThousandRefusalsInOneBin, ListingOldItems},
    {"ABinPastItsByteBound", ABinPastItsByteBound, Sweeping},
    {"ADeepStuckChainThenARefusal", ADeepStuckChainThenARefusal, Sweeping},
    {"OldItemsADeepStuckChainThenARefusal", ADeepStuckChainThenARefusal, OldItemsOnly},
    {"AScanChainFarDeeperThanTheDescriptorLimit", AScanChainFarDeeperThanTheLimit, Sweeping, 30},
    {"ListingOnlyAScanChainFarDeeperThanTheDescriptorLimit", AScanChainFarDeeperThanTheLimit, ListingOnly, 30},
    {"OldItemsAScanChainFarDeeperThanTheDescriptorLimit", AScanChainFarDeeperThanTheLimit, OldItemsOnly, 30},
};

class ParallelSweepTest : public FakePlatformTest {
 protected:
  void SetUp() override {
    FakePlatformTest::SetUp();
    ASSERT_TRUE(StartFileInProgress(Log().inProgress, fake::Documents + PathSeparator + u"binsweep-20261220.log"));
  }
  void TearDown() override {
    EndFileInProgress(Log().inProgress, true);
    FakePlatformTest::TearDown();
  }
  // A fresh platform with the case's tree, swept with `workers`.
  Outcome Run(const Case& c, int workers) {
    TearDown();
    SetUp();
    c.make();
    Walk().mode = c.mode();
    fake::OpenFolderLimit = c.openLimit;
    fake::NowStepSeconds = clockStep;
    Outcome outcome;
    outcome.end = ScanForBins(Walk(), ToSweepPath(fake::TreeBase), workers);
    outcome.lines = LogLines();
    for (const Text& line : FileInProgressLines(fake::Files[FileInProgressPath(Log().inProgress)])) outcome.inProgressLines.push_back(U8(line));
    outcome.emptied = Tally().emptied;
    outcome.alreadyEmpty = Tally().alreadyEmpty;
    outcome.nothingOldEnough = Tally().nothingOldEnough;
    outcome.inError = Tally().inError;
    outcome.filesDeleted = Tally().filesDeleted;
    for (const Text& removal : fake::Removals) outcome.removals.push_back(U8(removal));
    std::sort(outcome.removals.begin(), outcome.removals.end());
    outcome.tree = fake::TreePaths();
    EXPECT_EQ(fake::OpenFolders, 0) << "a folder was left open";
    return outcome;
  }
  int clockStep = 0;  // seconds the clock moves at each reading
};

}  // namespace

// Each tree is swept with one worker, then several times with many.
class SameAsOneWorker : public ParallelSweepTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SameAsOneWorker, LogCountsRemovalsAndTree) {
  const Case& c = GetParam();
  const Outcome one = Run(c, 1);
  ExpectSameList(one.inProgressLines, one.lines, "the file in progress's lines, in the order of their places, and the log's");
  // The case must be worth comparing: lines whose order tells, and for a
  // sweep, something removed.
  EXPECT_GE(one.lines.size(), 2u);
  if (!c.mode().listOnly) {
    EXPECT_FALSE(one.removals.empty());
  }
  for (int round = 0; round < Rounds && !HasFailure(); ++round) {
    const int workers = ManyWorkers[round % 3];
    SCOPED_TRACE(std::to_string(workers) + " workers, round " + std::to_string(round));
    ExpectSame(Run(c, workers), one);
  }
}

INSTANTIATE_TEST_SUITE_P(ParallelSweep, SameAsOneWorker, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

namespace {

// DD/MM/YYYY HH:MM:SS as YYYYMMDDHHMMSS, which orders as the times do.
std::string TimeOf(const std::string& line) {
  return line.substr(6, 4) + line.substr(3, 2) + line.substr(0, 2) + line.substr(11, 2) + line.substr(14, 2) +
         line.substr(17, 2);
}

void ExpectTimesNeverGoBack(const Strings& lines, const char* what) {
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (TimeOf(lines[i]) < TimeOf(lines[i - 1])) {
      ADD_FAILURE() << what << ": line " << i << " is earlier than the one before it\n  " << lines[i - 1] << "\n  "
                    << lines[i];
      return;
    }
}

}  // namespace

// Workers make lines out of their order: with a clock that moves at each
// reading, a line placed after another may have been made before it.
TEST_F(ParallelSweepTest, LogTimesNeverGoBack) {
  const Case cases[] = {Cases[0], Cases[1], Cases[2], Cases[6], Cases[13]};
  for (const Case& c : cases) {
    for (int round = 0; round < Rounds && !HasFailure(); ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      clockStep = 1;
      const Outcome outcome = Run(c, ManyWorkers[round % 3]);
      ASSERT_GE(outcome.lines.size(), 2u);
      ExpectTimesNeverGoBack(outcome.lines, "log");
      ExpectSameList(outcome.inProgressLines, outcome.lines, "the file in progress's lines, in the order of their places, and the log's");
    }
  }
}

namespace {

constexpr int StopBins = 12;

// Bins full of what can be removed, and nothing else on the way: a bin
// still holding something is one the stop kept from its end.
void StoppableTree() {
  for (int p = 0; p < StopBins; ++p) FillBin("p" + N(p) + "/$RECYCLE.BIN", 3, 4);
}

// A bin that holds nothing but its Desktop.ini.
int EmptyBins() {
  int empty = 0;
  for (int p = 0; p < StopBins; ++p) {
    const fake::Node* bin = fake::Find("p" + N(p) + "/$RECYCLE.BIN");
    if (bin->children.size() == 1 && U8(NativeToText(bin->children[0]->name)) == "desktop.ini") ++empty;
  }
  return empty;
}

int FileRemovals() {
  return int(std::count_if(fake::Removals.begin(), fake::Removals.end(),
                           [](const Text& removal) { return removal.compare(0, 5, u"file ") == 0; }));
}

}  // namespace

TEST_F(ParallelSweepTest, AStopPartWayLeavesEveryBinCountedForWhatBecameOfIt) {
  StoppableTree();
  ScanForBins(Walk(), ToSweepPath(fake::TreeBase), 1);
  const int checks = fake::StopChecks;
  ASSERT_GT(checks, 100);
  ASSERT_EQ(Tally().emptied, StopBins);
  int stopped = 0;
  const int step = checks / 60;  // stops at sixty points of the sweep, and in each round elsewhere
  for (int round = 0; round < 3; ++round) {
    for (int allowed = round; allowed < checks; allowed += step) {
      SCOPED_TRACE("round " + std::to_string(round) + ", stop after " + std::to_string(allowed) + " checks");
      TearDown();
      SetUp();
      StoppableTree();
      fake::StopAfterChecks = allowed;
      const SweepEnd end = ScanForBins(Walk(), ToSweepPath(fake::TreeBase), ManyWorkers[round % 3]);
      EXPECT_EQ(fake::OpenFolders, 0) << "a folder was left open";
      EXPECT_EQ(Tally().filesDeleted, FileRemovals()) << "a removal went uncounted, or was counted twice";
      // A bin counted emptied holds nothing more; one cut short is counted nowhere.
      EXPECT_EQ(Tally().emptied, EmptyBins());
      EXPECT_EQ(Tally().alreadyEmpty, 0);
      EXPECT_EQ(Tally().inError, 0);
      if (end == SweepEnd::Stopped) {
        ++stopped;
        EXPECT_LT(EmptyBins(), StopBins) << "stopped, yet nothing was left undone";
      } else {
        EXPECT_EQ(int(end), int(SweepEnd::Finished));
        EXPECT_EQ(EmptyBins(), StopBins);  // the workers were through before that many looks
      }
      EXPECT_TRUE(LogLines().empty());
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(stopped, 0) << "no stop ever came in time: the case shows nothing";
}
