// What every kind of run makes of the same troubles in a bin: a sweep, a
// listing only (/L), an age limit (/AGE) and both walk a bin's content one way.
#include "walk/BinWalk.h"

#include <algorithm>
#include <atomic>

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
  void Sweep(const Kind& kind, int workers) {
    Walk().mode = ModeFor(kind.listOnly, kind.ageDays, fake::NowFileTime);
    ScanForBins(Walk(), ToSweepPath(fake::TreeBase), workers);
  }
  void Again() {
    TearDown();
    SetUp();
  }
  static int FileRemovals() {
    return int(std::count_if(fake::Removals.begin(), fake::Removals.end(),
                             [](const Text& removal) { return removal.compare(0, 5, u"file ") == 0; }));
  }
  static std::string Warning(Message form, const std::string& relative, ErrorCode code) {
    return U8(u"20/12/2026 09:05:07" + MessageText(Message::WarningMark) + u" " +
              FilledMessage(form, {{u"path", T(Below(relative))}, {u"error", u"Message " + DecimalText(code)}}));
  }
  static std::string CannotList(const std::string& relative, ErrorCode code) {
    return Warning(Message::CannotList, relative, code);
  }
  static std::string CannotRemove(const std::string& relative, ErrorCode code) {
    return Warning(Message::CannotRemove, relative, code);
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
      EXPECT_EQ(Tally().inError, 1);
      EXPECT_EQ(Tally().emptied + Tally().alreadyEmpty, 0);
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
    const int files = Tally().filesDeleted;
    Again();
    MakeItemToMove();
    BeforeSubFolderOpens = MoverAhead::MoveX;
    Sweep(kind, 1);
    BeforeSubFolderOpens = nullptr;
    EXPECT_GE(MoverAhead::moves, 1u);
    EXPECT_EQ(MoverAhead::walks, 1);
    // X is no longer the entry the walk found: what it holds stays where it
    // went, uncounted, and the bin is in error.
    const std::string moved = User + "/$RE" + std::to_string(MoverAhead::moves - 1) + "/$RX/";
    EXPECT_NE(fake::Find(moved + "first/f"), nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_NE(fake::Find(moved + "sub" + std::to_string(i) + "/f"), nullptr);
    EXPECT_LE(Tally().filesDeleted, files - 6);
    EXPECT_EQ(Tally().inError, 1);
    if (kind.listOnly) {
      EXPECT_TRUE(fake::Removals.empty());
    } else {
      EXPECT_EQ(Tally().filesDeleted, FileRemovals());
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
      EXPECT_EQ(Tally().filesDeleted, FileRemovals());
      EXPECT_EQ(FileRemovals(), 9);  // three $R and six $I
      EXPECT_TRUE(LogLines().empty());
      EXPECT_EQ(Tally().emptied, 1);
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
      BinBoundCountsAllLines(Log(), true);  // as the driver sets it for a listing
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

namespace {

// X, an old item of the bin with sub-folders, is moved out of the bin by its
// owner while the sweep empties it, and a new file is put in each of its
// sub-folders: once X's listing ended, or when its first sub-folder opens.
struct MoverOut {
  static bool atSubFolder;
  static std::string below;  // from X to its sub-folders
  static std::atomic<bool> moved;
  static std::size_t outside;  // entries below p/travail just after the move
  static std::size_t Outside() {
    const Strings paths = fake::TreePaths();
    return std::size_t(std::count_if(paths.begin(), paths.end(),
                                     [](const std::string& path) { return path.rfind("p/travail/", 0) == 0; }));
  }
  static void MoveX() {
    fake::Move(*fake::Find(User + "/$RX"), *fake::Find("p/travail"));
    for (int i = 0; i < 4; ++i) fake::AddFile("p/travail/$RX/" + below + "s" + std::to_string(i) + "/nouveau");
    outside = Outside();
    moved = true;
  }
  static bool AtOpening(FolderHandle, const NativeName& name) {
    if (atSubFolder && !moved && U8(NativeToText(name)) == "s0") MoveX();
    return false;
  }
  static void AtListingEnd(fake::Node& folder) {
    if (!atSubFolder && !moved && U8(NativeToText(folder.name)) == "$RX") MoveX();
  }
};
bool MoverOut::atSubFolder = false;
std::string MoverOut::below;
std::atomic<bool> MoverOut::moved{false};
std::size_t MoverOut::outside = 0;

// With `levels`, X's sub-folders are at the bottom of a chain that deep, a
// file at each level.
void MakeItemToMoveOut(int levels) {
  fake::AddBin("p/$RECYCLE.BIN");
  MoverOut::below.clear();
  for (int i = 0; i < levels; ++i) {
    fake::AddFile(User + "/$RX/" + MoverOut::below + "niveau");
    MoverOut::below += "d/";
  }
  fake::AddFolder("p/travail");
  const std::string old = RecordOfVersion2(DaysAgo(AgeDays + 10));
  fake::AddFileWith(User + "/$IO", old);
  fake::AddFile(User + "/$RO");
  fake::AddFileWith(User + "/$IX", old);
  fake::AddFile(User + "/$RX/haut");
  for (int i = 0; i < 4; ++i) fake::AddFile(User + "/$RX/" + MoverOut::below + "s" + std::to_string(i) + "/ancien");
  MoverOut::moved = false;
  BeforeSubFolderOpens = MoverOut::AtOpening;
  fake::AfterListing = MoverOut::AtListingEnd;
}

}  // namespace

namespace {

constexpr int StuckItems = 1100;

// 1,100 old items of one per-user folder, each with a file that cannot be
// removed, and one folder in the sixth that cannot be listed.
void ManyStuckItems() {
  fake::AddBin("p/$RECYCLE.BIN");
  for (int i = 0; i < StuckItems; ++i) {
    fake::AddFileWith(User + "/$I" + std::to_string(i), RecordOfVersion2(DaysAgo(AgeDays + 10)));
    fake::AddFile(User + "/$R" + std::to_string(i) + "/held").removeError = ErrorSharingViolation;
  }
  fake::AddFolder(User + "/$R5/sub").listError = ErrorAccessDenied;
}

bool HasError(const std::string& line, ErrorCode code) {
  const std::string end = ". Message " + std::to_string(code);
  return line.size() > end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
}

// The line after the count of those left out: how many were folders that stayed
// because of what they held.
std::string ConsequencesLine(const std::string& bin, long long n) {
  return U8(u"20/12/2026 09:05:07" + MessageText(Message::WarningMark) + u" " +
            FilledMessage(Message::ConsequencesOmitted, {{u"where", MessageText(Message::OmittedInBin)},
                                                        {u"path", T(bin)},
                                                        {u"n", DecimalText(n)},
                                                        {u"s", PluralS(n)}}));
}

}  // namespace

// The refusals of distinct files are what the administrator acts on: every
// one is kept, and what is cut is the "not empty" of the folders they kept
// (and a listing's item lines past their thousand), the same at any worker
// count.
TEST_F(BinWalkTest, EveryRefusalOfAThousandStuckItemsIsKeptInEveryKindOfRun) {
  for (const Kind& kind : Kinds) {
    Strings first;
    for (const int workers : {1, 8}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(workers) + " workers");
      Again();
      if (kind.listOnly) BinBoundCountsAllLines(Log(), true);  // as the driver sets it for a listing
      ManyStuckItems();
      Sweep(kind, workers);
      const Strings lines = LogLines();
      // The folder that cannot be listed comes after every item's line, and
      // after most refusals: it is kept all the same.
      EXPECT_EQ(std::count(lines.begin(), lines.end(), CannotList(User + "/$R5/sub", ErrorAccessDenied)), 1);
      const auto refusals = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return HasError(line, ErrorSharingViolation);
      });
      const auto leftFull = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return HasError(line, ErrorFolderNotEmpty);
      });
      if (kind.listOnly) {
        EXPECT_EQ(refusals, 0);
        EXPECT_EQ(lines.size(), 1000u + 1u + 1u + 1u);  // items, the warning, the bin's line, what was left out
        EXPECT_NE(lines.back().find(U8(FilledMessage(Message::LinesOmitted, {{u"where", MessageText(Message::OmittedInBin)},
                                                                              {u"path", T(Below("p/$RECYCLE.BIN"))},
                                                                              {u"n", u"100"},
                                                                              {u"s", u"s"}}))),
                  std::string::npos)
            << lines.back();
      } else {
        EXPECT_EQ(refusals, StuckItems);
        EXPECT_EQ(leftFull, 100);
        // Each item's folder, and in a plain sweep the per-user folder too.
        const long long omitted = StuckItems + (kind.ageDays == 0 ? 1 : 0) - 100;
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), ConsequencesLine(Below("p/$RECYCLE.BIN"), omitted));
        EXPECT_NE(lines[lines.size() - 2].find(U8(FilledMessage(Message::WarningsOmitted,
                                                                {{u"where", MessageText(Message::OmittedInBin)},
                                                                 {u"path", T(Below("p/$RECYCLE.BIN"))},
                                                                 {u"n", DecimalText(omitted)},
                                                                 {u"s", u"s"}}))),
                  std::string::npos)
            << lines[lines.size() - 2];
        EXPECT_EQ(lines.size(), std::size_t(StuckItems + 100 + 1 + 2));
      }
      if (first.empty())
        first = lines;
      else
        EXPECT_EQ(lines, first);
    }
  }
}

// One stuck file at the bottom of a deep item: its cause first, the cascade
// of the folders above it cut, a refusal after it kept.
TEST_F(BinWalkTest, ADeepItemsCascadeIsCutItsCauseAndLaterRefusalsKeptInEveryKindOfRun) {
  for (const Kind& kind : Kinds) {
    if (kind.listOnly) continue;  // nothing is refused where nothing is removed
    Strings first;
    for (const int workers : {1, 8}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(workers) + " workers");
      Again();
      fake::AddBin("p/$RECYCLE.BIN");
      fake::AddFileWith(User + "/$Ichain", RecordOfVersion2(DaysAgo(AgeDays + 10)));
      std::string deep = User + "/$Rchain";
      for (int level = 0; level < 300; ++level) {
        deep += "/d";
        fake::AddFolder(deep + "/side" + std::to_string(level));  // work for other workers
      }
      fake::AddFile(deep + "/held").removeError = ErrorSharingViolation;
      fake::AddFileWith(User + "/$Ilate", RecordOfVersion2(DaysAgo(AgeDays + 10)));
      fake::AddFile(User + "/$Rlate/late").removeError = ErrorAccessDenied;
      Sweep(kind, workers);
      const Strings lines = LogLines();
      ASSERT_GE(lines.size(), 1u + 100u + 1u + 2u);
      EXPECT_EQ(lines[0], CannotRemove(deep + "/held", ErrorSharingViolation));
      for (std::size_t i = 1; i <= 100; ++i) EXPECT_TRUE(HasError(lines[i], ErrorFolderNotEmpty)) << lines[i];
      EXPECT_EQ(lines[101], CannotRemove(User + "/$Rlate/late", ErrorAccessDenied));
      // The chain's other folders, $Rchain and $Rlate, and in a plain sweep the per-user folder.
      const long long omitted = 300 - 100 + 2 + (kind.ageDays == 0 ? 1 : 0);
      EXPECT_EQ(lines.size(), 1u + 100u + 1u + 2u);
      EXPECT_EQ(lines.back(), ConsequencesLine(Below("p/$RECYCLE.BIN"), omitted));
      if (first.empty())
        first = lines;
      else
        EXPECT_EQ(lines, first);
    }
  }
}

TEST_F(BinWalkTest, AFolderMovedOutOfTheBinIsLeftAloneInEveryKindOfRun) {
  const std::string warning =
      U8(u"20/12/2026 09:05:07" + MessageText(Message::WarningMark) + u" " +
         FilledMessage(Message::MovedOutOfBin, {{u"path", T(Below(User + "/$RX"))}}));
  for (const Kind& kind : Kinds)
    for (const bool atSubFolder : {false, true})
      for (const int levels : {0, 100})  // deep down, a folder's files wait for its sub-folders
      for (const int workers : {1, 8}) {
        SCOPED_TRACE(std::string(kind.name) + (atSubFolder ? ", at its first sub-folder, " : ", after its listing, ") +
                     std::to_string(levels) + " levels, " + std::to_string(workers) + " workers");
        Again();
        MoverOut::atSubFolder = atSubFolder;
        MakeItemToMoveOut(levels);
        Sweep(kind, workers);
        BeforeSubFolderOpens = nullptr;
        ASSERT_TRUE(MoverOut::moved);
        EXPECT_EQ(MoverOut::Outside(), MoverOut::outside);  // nothing went from where X is now
        const Strings lines = LogLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1);
        EXPECT_EQ(Tally().inError, 1);
        // The bin's other items and X's record (X is gone from the bin) count, and X's own
        // file where it was taken before the move; what X held once moved does not.
        const int inBin = atSubFolder ? 4 : 3;
        if (levels == 0) {
          EXPECT_EQ(Tally().filesDeleted, inBin);
        }
        if (!kind.listOnly) {
          EXPECT_EQ(FileRemovals(), Tally().filesDeleted);
        }
      }
}

// Inside a bin, a folder refused for its listed number is an error of the
// bin; one whose number another walked folder has is not walked again, and
// said so. In every kind of run, whatever the workers.
TEST_F(BinWalkTest, FoldersToldApartByTheirNumbersInEveryKindOfRun) {
  for (const bool byListing : {true, false}) {
    if (byListing && !ListingShowsHiddenAndSystem) continue;  // Linux listings give no numbers
    for (const Kind& kind : Kinds)
      for (const int workers : {1, 8}) {
        SCOPED_TRACE(std::string(byListing ? "listed number, " : "shared number, ") + kind.name + ", " +
                     std::to_string(workers) + " workers");
        Again();
        fake::AddBin("p/$RECYCLE.BIN");
        for (const char* item : {"$RA", "$RB"}) {
          fake::AddFileWith(User + "/$I" + std::string(item).substr(2), RecordOfVersion2(DaysAgo(AgeDays + 10)));
          fake::AddFile(User + "/" + item + "/f");
        }
        fake::Node& b = *fake::Find(User + "/$RB");
        if (byListing) {
          b.listingNumbered = true;
          b.listingNumber = NarrowFileId(b.id + 1000);
        } else {
          fake::Find(User + "/$RA")->handleNumbered = b.handleNumbered = true;
          fake::Find(User + "/$RA")->handleNumber = b.handleNumber = WideFileId(5, 5);
        }
        Sweep(kind, workers);
        const Strings lines = LogLines();
        auto warning = [&](const std::string& folder) {
          return U8(u"20/12/2026 09:05:07" + MessageText(Message::WarningMark) + u" " +
                    FilledMessage(byListing ? Message::NotTheListedFolder : Message::FolderMetAgain,
                                  {{u"path", T(Below(User + folder))}}));
        };
        // Of two folders numbered alike, whichever a worker met second is skipped.
        const bool aSkipped = std::count(lines.begin(), lines.end(), warning("/$RA")) == 1;
        const std::string skipped = aSkipped ? "/$RA" : "/$RB";
        EXPECT_TRUE(!aSkipped || !byListing);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), warning(skipped)), 1) << ::testing::PrintToString(lines);
        EXPECT_NE(fake::Find(User + skipped + "/f"), nullptr);
        // What it held is neither removed nor counted; the bin is in error
        // where a folder was refused, or could not go for what it still holds.
        EXPECT_EQ(Tally().inError, byListing || !kind.listOnly ? 1 : 0);
      }
  }
}
