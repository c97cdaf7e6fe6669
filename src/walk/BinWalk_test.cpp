// What every kind of run makes of the same troubles in a bin: a sweep, a
// listing only (/L), an age limit (/AGE) and both walk a bin's content one way.
#include "walk/BinWalk.h"

#include <algorithm>

#include "UFichiers.h"
#include "bins/BinChoice.h"
#include "double/TestSupport.h"
#include "log/OrderedLog.h"
#include "text/Messages.h"
#include "walk/Sweep.h"

namespace {

using Strings = std::vector<std::string>;

std::int64_t DaysAgo(int days) { return fake::NowFileTime - days * FileTimeDay; }
constexpr int AgeDays = 30;

struct Kind {
  const char* name;
  bool listOnly;
  int ageDays;
};
const Kind Kinds[] = {{"sweep", false, 0}, {"/L", true, 0}, {"/AGE", false, AgeDays}, {"/L /AGE", true, AgeDays}};

const std::string User = "p/$RECYCLE.BIN/S-1-5-21-7-1001";

class BinWalkTest : public FakePlatformTest {
 protected:
  static void Sweep(const Kind& kind, int workers) {
    Mode = ModeFor(kind.listOnly, kind.ageDays, fake::NowFileTime);
    ScanForBins(ToSweepPath(fake::TreeBase), workers);
  }
  void Again() {
    TearDown();
    SetUp();
  }
  static int FileRemovals() {
    return int(std::count_if(fake::Removals.begin(), fake::Removals.end(),
                             [](const Text& removal) { return removal.compare(0, 5, u"file ") == 0; }));
  }
  static std::string CannotList(const std::string& relative, ErrorCode code) {
    return U8(u"20/12/2026 09:05:07" + MessageText(Message::WarningMark) + u" " +
              FilledMessage(Message::CannotList, {{u"path", T(Below(relative))}, {u"error", u"Message " + DecimalText(code)}}));
  }
};

}  // namespace

TEST_F(BinWalkTest, AListingCutShortTakesNothingFromItsFolderInEveryKindOfRun) {
  for (const Kind& kind : Kinds)
    for (const int workers : {1, 8}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(workers) + " workers");
      Again();
      fake::AddBin("p/$RECYCLE.BIN");
      for (int i = 0; i < 2; ++i) {
        fake::AddFileWith(User + "/$I" + std::to_string(i), RecordOfVersion2(DaysAgo(AgeDays + 10)));
        fake::AddFileWith(User + "/$R" + std::to_string(i), "old");
      }
      fake::Node& user = *fake::Find(User);
      user.listBreakError = 64;  // a share whose session drops after three entries
      user.listBreakAfter = 3;
      const Strings before = fake::TreePaths();
      Sweep(kind, workers);
      EXPECT_TRUE(fake::Removals.empty());
      EXPECT_EQ(fake::TreePaths(), before);  // no $R left without its $I
      const Strings lines = LogLines();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], CannotList(User, 64));
      EXPECT_EQ(Tally.inError, 1);
      EXPECT_EQ(Tally.emptied + Tally.alreadyEmpty, 0);
    }
}

namespace {

// Each time the walk opens X's first sub-folder, X is moved into the next
// folder not walked yet, as its owner may while the sweep runs.
struct MoverAhead {
  static std::vector<fake::Node*> ahead;
  static std::size_t moves;
  static int walks;
  static bool MoveX(FolderHandle parent, const NativeName& name) {
    if (U8(NativeToText(name)) != "first") return false;
    ++walks;
    fake::Node& x = *reinterpret_cast<fake::Node*>(parent);
    if (moves < ahead.size()) fake::Move(x, *ahead[moves++]);
    return false;
  }
};
std::vector<fake::Node*> MoverAhead::ahead;
std::size_t MoverAhead::moves = 0;
int MoverAhead::walks = 0;

// X and the folders ahead of it are old items, so that every kind of run walks them.
void MakeItemToMove() {
  fake::AddBin("p/$RECYCLE.BIN");
  const std::string old = RecordOfVersion2(DaysAgo(AgeDays + 10));
  fake::AddFileWith(User + "/$IX", old);
  fake::AddFile(User + "/$RX/first/f");
  for (int i = 0; i < 5; ++i) fake::AddFile(User + "/$RX/sub" + std::to_string(i) + "/f");
  MoverAhead::ahead.clear();
  for (int i = 0; i < 20; ++i) {
    fake::AddFileWith(User + "/$IE" + std::to_string(i), old);
    MoverAhead::ahead.push_back(&fake::AddFolder(User + "/$RE" + std::to_string(i)));
  }
  MoverAhead::moves = 0;
  MoverAhead::walks = 0;
}

}  // namespace

TEST_F(BinWalkTest, AFolderMovedAheadIsWalkedOnceInEveryKindOfRun) {
  for (const Kind& kind : Kinds) {
    SCOPED_TRACE(kind.name);
    // The true count: the same tree, nobody moving anything.
    Again();
    MakeItemToMove();
    Sweep(kind, 1);
    const int files = Tally.filesDeleted;
    Again();
    MakeItemToMove();
    BeforeSubFolderOpens = MoverAhead::MoveX;
    Sweep(kind, 1);
    BeforeSubFolderOpens = nullptr;
    EXPECT_GE(MoverAhead::moves, 1u);
    EXPECT_EQ(MoverAhead::walks, 1);
    EXPECT_EQ(Tally.filesDeleted, files);
    if (kind.listOnly) {
      EXPECT_TRUE(fake::Removals.empty());
    }
  }
}

TEST_F(BinWalkTest, WhatSomeoneElseRemovedIsNotCountedInEveryKindOfRun) {
  for (const Kind& kind : Kinds) {
    if (kind.listOnly) continue;
    for (const int workers : {1, 8}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(workers) + " workers");
      Again();
      fake::AddBin("p/$RECYCLE.BIN");
      for (int i = 0; i < 6; ++i) {
        fake::AddFileWith(User + "/$I" + std::to_string(i), RecordOfVersion2(DaysAgo(AgeDays + 10)));
        fake::AddFileWith(User + "/$R" + std::to_string(i), "old").vanishes = i % 2 == 0;
      }
      Sweep(kind, workers);
      EXPECT_EQ(Tally.filesDeleted, FileRemovals());
      EXPECT_EQ(FileRemovals(), 9);  // three $R and six $I
      EXPECT_TRUE(LogLines().empty());
      EXPECT_EQ(Tally.emptied, 1);
    }
  }
}

// A listing's item lines fall under the bin's bounds, as its lines go out
// in walk order: the same first thousand whatever the workers, then the
// bin's own line, then, where the bin's bounds end, the one telling how
// many more lines there were.
TEST_F(BinWalkTest, AListingNamesNoMoreItemsThanTheBinsBoundWhateverTheWorkers) {
  for (const Kind& kind : Kinds) {
    if (!kind.listOnly) continue;
    Strings first;
    for (const int workers : {1, 8}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(workers) + " workers");
      Again();
      BinBoundCountsAllLines(true);  // as the driver sets it for a listing
      fake::AddBin("p/$RECYCLE.BIN");
      for (int i = 0; i < 1100; ++i) {
        fake::AddFileWith(User + "/$I" + std::to_string(i), RecordOfVersion2(DaysAgo(AgeDays + 10)));
        fake::AddFileWith(User + "/$R" + std::to_string(i), "old");
      }
      Sweep(kind, workers);
      const Strings lines = LogLines();
      ASSERT_EQ(lines.size(), 1002u);
      const std::string item = U8(FilledMessage(Message::ListedItem, {{u"path", u""}, {u"date", u""}, {u"bytes", u""}}))
                                   .substr(0, 15);
      for (std::size_t i = 0; i < 1000; ++i) ASSERT_NE(lines[i].find(item), std::string::npos) << lines[i];
      EXPECT_EQ(lines[1001], U8(u"20/12/2026 09:05:07" + MessageText(Message::WarningMark) + u" " +
                                FilledMessage(Message::LinesOmitted, {{u"where", MessageText(Message::OmittedInBin)},
                                                                      {u"path", T(Below("p/$RECYCLE.BIN"))},
                                                                      {u"n", u"100"},
                                                                      {u"s", u"s"}})));
      EXPECT_NE(lines[1000].find(U8(MessageText(Message::OmittedInBin))), std::string::npos) << lines[1000];
      if (first.empty())
        first = lines;
      else
        EXPECT_EQ(lines, first);
    }
  }
}
