#include "walk/Sweep.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <thread>

#include "UFichiers.h"
#include "double/FakeInProgress.h"
#include "double/TestSupport.h"
#include "text/Messages.h"

namespace {

using Strings = std::vector<std::string>;

class SweepTest : public FakePlatformTest {
 protected:
  void Sweep() { ScanForBins(Walk(), ToSweepPath(fake::TreeBase)); }
  void ExpectTally(int emptied, int alreadyEmpty, int inError, int filesDeleted) {
    EXPECT_EQ(Tally().emptied, emptied);
    EXPECT_EQ(Tally().alreadyEmpty, alreadyEmpty);
    EXPECT_EQ(Tally().inError, inError);
    EXPECT_EQ(Tally().filesDeleted, filesDeleted);
  }
  static Strings Removals() {
    Strings removals;
    for (const Text& removal : fake::Removals) removals.push_back(U8(removal));
    return removals;
  }
  // A warning line of the sweep, with the double's message for the code.
  static std::string Warning(Message form, const std::string& path, ErrorCode code) {
    return Stamp() + U8(FilledMessage(form, {{u"path", T(path)}, {u"error", u"Message " + DecimalText(code)}}));
  }
  static std::string CannotList(const std::string& relative, ErrorCode code) {
    return Warning(Message::CannotList, Below(relative), code);
  }
  static std::string CannotRemove(const std::string& relative, ErrorCode code) {
    return Warning(Message::CannotRemove, Below(relative), code);
  }
  // What a warning line starts with, on the double's clock.
  static std::string Stamp() { return U8(u"20/12/2026 09:05:07" + MessageText(Message::WarningMark) + u" "); }
  // The line that closes a bin's warnings, or the scan's, past their bound.
  static std::string Omitted(Message where, const std::string& path, long long count) {
    return U8(FilledMessage(Message::WarningsOmitted, {{u"where", MessageText(where)},
                                                       {u"path", T(path)},
                                                       {u"n", DecimalText(count)},
                                                       {u"s", PluralS(count)}}));
  }
  // The line after it, when some of those left out were folders that stayed
  // because of what they held.
  static std::string Consequences(const std::string& path, long long count) {
    return U8(FilledMessage(Message::ConsequencesOmitted, {{u"where", MessageText(Message::OmittedInBin)},
                                                           {u"path", T(path)},
                                                           {u"n", DecimalText(count)},
                                                           {u"s", PluralS(count)}}));
  }
  // A bin's "not empty" lines of folders that held a refusal, at most.
  static constexpr int ConsequenceLines = 100;
};

}  // namespace

TEST_F(SweepTest, ARealisticTree) {
  fake::AddBin("pupil1/$RECYCLE.BIN");
  fake::AddFile("pupil1/$RECYCLE.BIN/desktop.INI", AttributeHidden | AttributeSystem);
  fake::AddFile("pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RAB12.docx");
  fake::AddFile("pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$IAB12.docx");
  fake::AddFile("pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/DESKTOP.ini");
  fake::AddFile("pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RCD34/notes.txt", AttributeReadOnly);
  fake::AddFile("pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RCD34/deep/more.txt");
  fake::AddBin("pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RECYCLE.BIN");  // a bin in a bin is content
  fake::AddFile("pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RECYCLE.BIN/x");
  fake::AddFile("pupil1/Documents/devoir.odt");
  fake::AddBin("pupil2/$RECYCLE.BIN");
  fake::AddFile("pupil2/$RECYCLE.BIN/Desktop.ini");
  fake::AddBin("pupil3/$RECYCLE.BIN");
  fake::AddFile("pupil3/$RECYCLE.BIN/desktop.ini");
  fake::AddFile("pupil3/$RECYCLE.BIN/THUMBS.DB");
  fake::AddFolder("pupil4/$RECYCLE.BIN");  // no hidden and system: an ordinary folder
  fake::AddFile("pupil4/$RECYCLE.BIN/keep.txt");
  fake::AddBin("pupil4/$RECYCLE.BIN/inner/$RECYCLE.BIN");
  fake::AddFile("pupil4/$RECYCLE.BIN/inner/$RECYCLE.BIN/$R1.txt");
  fake::AddFolder("pupil5/$RECYCLE.BIN", AttributeHidden);  // hidden alone is not enough
  fake::AddFile("pupil5/$RECYCLE.BIN/keep.txt");
  fake::AddBin("$Recycle.Bin");  // a bin at the target itself, in another letter case
  fake::AddFile("$Recycle.Bin/Thumbs.db");
  fake::AddFile("$Recycle.Bin/$R2.txt");
  fake::AddFile("loose.txt");

  Sweep();

  EXPECT_EQ(Removals(), (Strings{
                            "file pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RAB12.docx",
                            "file pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$IAB12.docx",
                            "file pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/DESKTOP.ini",
                            "file pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RCD34/notes.txt",
                            "file pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RCD34/deep/more.txt",
                            "folder pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RCD34/deep",
                            "file pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RECYCLE.BIN/x",
                            "folder pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RCD34",
                            "folder pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RECYCLE.BIN",
                            "folder pupil1/$RECYCLE.BIN/S-1-5-21-7-1001",
                            "file pupil4/$RECYCLE.BIN/inner/$RECYCLE.BIN/$R1.txt",
                            "file $Recycle.Bin/Thumbs.db",
                            "file $Recycle.Bin/$R2.txt",
                        }));
  ExpectTally(3, 2, 0, 9);
  EXPECT_TRUE(Log().lines.empty());
  EXPECT_EQ(fake::TreePaths(), (Strings{
                                   "pupil1/", "pupil1/$RECYCLE.BIN/", "pupil1/$RECYCLE.BIN/desktop.INI",
                                   "pupil1/Documents/", "pupil1/Documents/devoir.odt",
                                   "pupil2/", "pupil2/$RECYCLE.BIN/", "pupil2/$RECYCLE.BIN/Desktop.ini",
                                   "pupil3/", "pupil3/$RECYCLE.BIN/", "pupil3/$RECYCLE.BIN/desktop.ini",
                                   "pupil3/$RECYCLE.BIN/THUMBS.DB",
                                   "pupil4/", "pupil4/$RECYCLE.BIN/", "pupil4/$RECYCLE.BIN/keep.txt",
                                   "pupil4/$RECYCLE.BIN/inner/", "pupil4/$RECYCLE.BIN/inner/$RECYCLE.BIN/",
                                   "pupil5/", "pupil5/$RECYCLE.BIN/", "pupil5/$RECYCLE.BIN/keep.txt",
                                   "$Recycle.Bin/", "loose.txt",
                               }));
}

TEST_F(SweepTest, AFileInUseGivesItsWarningThenOneForEachEnclosingFolder) {
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFile("p/$RECYCLE.BIN/top.txt");
  fake::AddFile("p/$RECYCLE.BIN/S-1/a/held.txt").removeError = ErrorSharingViolation;
  fake::AddFile("p/$RECYCLE.BIN/S-1/a/free.txt");
  fake::AddFile("p/$RECYCLE.BIN/S-2/b.txt");
  Sweep();
  EXPECT_EQ(LogLines(), (Strings{
                            CannotRemove("p/$RECYCLE.BIN/S-1/a/held.txt", ErrorSharingViolation),
                            CannotRemove("p/$RECYCLE.BIN/S-1/a", ErrorFolderNotEmpty),
                            CannotRemove("p/$RECYCLE.BIN/S-1", ErrorFolderNotEmpty),
                        }));
  EXPECT_EQ(Removals(), (Strings{"file p/$RECYCLE.BIN/top.txt", "file p/$RECYCLE.BIN/S-1/a/free.txt",
                                 "file p/$RECYCLE.BIN/S-2/b.txt", "folder p/$RECYCLE.BIN/S-2"}));
  ExpectTally(0, 0, 1, 3);
}

TEST_F(SweepTest, FoldersThatCannotBeListed) {
  fake::AddFolder("locked").listError = 5;
  fake::AddBin("locked/$RECYCLE.BIN");
  fake::AddFolder("closed").openError = 5;
  fake::AddBin("unlistable/$RECYCLE.BIN").listError = 5;    // nothing is known of its content
  // Windows lists hidden and system: a bin that cannot be opened is still
  // known as one. Linux reads them from the opened folder: one that cannot be
  // opened may be a bin, of unknown content, and counts in error too.
  fake::AddBin("unopenable/$RECYCLE.BIN").openError = ErrorSharingViolation;
  fake::AddFile("unopenable/$RECYCLE.BIN/x");
  fake::AddBin("inner/$RECYCLE.BIN");
  fake::AddFile("inner/$RECYCLE.BIN/S-1/x");
  fake::Find("inner/$RECYCLE.BIN/S-1")->listError = 5;
  fake::AddFile("ok/$RECYCLE.BIN/y");
  fake::Find("ok/$RECYCLE.BIN")->attributes |= AttributeHidden | AttributeSystem;
  Sweep();
  EXPECT_EQ(LogLines(), (Strings{
                            CannotList("locked", 5),
                            CannotList("closed", 5),
                            CannotList("unlistable/$RECYCLE.BIN", 5),
                            CannotList("unopenable/$RECYCLE.BIN", ErrorSharingViolation),
                            CannotList("inner/$RECYCLE.BIN/S-1", 5),
                            CannotRemove("inner/$RECYCLE.BIN/S-1", ErrorFolderNotEmpty),
                        }));
  ExpectTally(1, 0, 3, 1);
}

TEST_F(SweepTest, ATargetThatIsNotThere) {
  ScanForBins(Walk(), ToSweepPath(fake::TreeBase + u"x"));
  EXPECT_EQ(LogLines(), (Strings{Warning(Message::CannotList, U8(fake::TreeBase) + "x", 3)}));
  ExpectTally(0, 0, 0, 0);
}

TEST_F(SweepTest, LinksAreNeverFollowed) {
  // A link in the walk is skipped, even with a bin behind it.
  fake::AddFolder("link", AttributeReparsePoint);
  fake::AddBin("link/$RECYCLE.BIN");
  fake::AddFile("link/$RECYCLE.BIN/canary");
  // Links inside a bin are removed themselves; what they lead to is never entered.
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFolder("p/$RECYCLE.BIN/S-1/jump", AttributeReparsePoint);
  fake::AddFile("p/$RECYCLE.BIN/S-1/jump/canary");
  fake::AddFile("p/$RECYCLE.BIN/S-1/filelink", AttributeReparsePoint);
  Sweep();
  EXPECT_EQ(Removals(), (Strings{"file p/$RECYCLE.BIN/S-1/filelink", "folder p/$RECYCLE.BIN/S-1/jump",
                                 "folder p/$RECYCLE.BIN/S-1"}));
  EXPECT_NE(fake::Find("link/$RECYCLE.BIN/canary"), nullptr);
  ExpectTally(1, 0, 0, 1);
}

TEST_F(SweepTest, LinksDoNotMakeABinNonEmpty) {
  // What a link leads to is not the bin's content: a bin holding links and
  // its usual files alone is left as it is.
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFile("p/$RECYCLE.BIN/desktop.ini");
  fake::AddFolder("p/$RECYCLE.BIN/jump", AttributeReparsePoint);
  fake::AddFile("p/$RECYCLE.BIN/filelink", AttributeReparsePoint);
  Sweep();
  EXPECT_EQ(Removals(), Strings{});
  ExpectTally(0, 1, 0, 0);
}

TEST_F(SweepTest, EntriesOthersRemovedAreNeitherErrorsNorCounted) {
  // Another sweep, or the bin's owner, removes entries just before this run does.
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFile("p/$RECYCLE.BIN/gone.txt").vanishes = true;
  fake::AddFile("p/$RECYCLE.BIN/mine.txt");
  fake::AddFolder("p/$RECYCLE.BIN/emptied-by-other").vanishes = true;  // gone before it is opened
  fake::AddFile("p/$RECYCLE.BIN/emptied-by-other/x");
  fake::AddFile("p/$RECYCLE.BIN/S-1/y");
  fake::AddFile("p/$RECYCLE.BIN/dir-now/x");
  fake::Find("p/$RECYCLE.BIN/dir-now")->removeError = ErrorNotAFolder;  // turned into a file: not gone
  fake::AddFolder("deleted-pupil").vanishes = true;  // gone before the scan opens it
  fake::AddBin("deleted-pupil/$RECYCLE.BIN");
  Sweep();
  EXPECT_EQ(LogLines(), (Strings{CannotRemove("p/$RECYCLE.BIN/dir-now", ErrorNotAFolder)}));
  // The count is of what this run removed: mine.txt, S-1/y and dir-now/x.
  ExpectTally(0, 0, 1, 3);
}

TEST_F(SweepTest, AMountPointIsNeverEnteredNorRemoved) {
  // A shared folder mounted below a pupil's folder, which he then moved into his bin.
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddMountPoint("p/$RECYCLE.BIN/S-1/Partages/Commun");
  fake::AddFile("p/$RECYCLE.BIN/S-1/Partages/Commun/cours/maths.pdf");
  fake::AddFile("p/$RECYCLE.BIN/S-1/Partages/notes.txt");
  // A bin on a volume mounted on the way is not this tree's.
  fake::AddMountPoint("q/autre-volume");
  fake::AddBin("q/autre-volume/$RECYCLE.BIN");
  fake::AddFile("q/autre-volume/$RECYCLE.BIN/x");
  Sweep();
  EXPECT_EQ(LogLines(), (Strings{
                            // Its own text: no session closing would free it.
                            Stamp() + U8(FilledMessage(Message::CannotRemove,
                                                       {{u"path", T(Below("p/$RECYCLE.BIN/S-1/Partages/Commun"))},
                                                        {u"error", MessageText(Message::MountPointKept)}})),
                            CannotRemove("p/$RECYCLE.BIN/S-1/Partages", ErrorFolderNotEmpty),
                            CannotRemove("p/$RECYCLE.BIN/S-1", ErrorFolderNotEmpty),
                        }));
  EXPECT_EQ(Removals(), (Strings{"file p/$RECYCLE.BIN/S-1/Partages/notes.txt"}));
  EXPECT_NE(fake::Find("p/$RECYCLE.BIN/S-1/Partages/Commun/cours/maths.pdf"), nullptr);
  EXPECT_NE(fake::Find("q/autre-volume/$RECYCLE.BIN/x"), nullptr);
  ExpectTally(0, 0, 1, 1);
}

namespace {

// A hostile owner: each time the sweep walks folder X (it opens X's
// sub-folder `first`), X is moved into the next folder the sweep has not reached.
struct MoverAhead {
  static std::vector<fake::Node*> ahead;
  static std::size_t moves;
  static int walks;
  static std::string first;
  static bool MoveX(FolderHandle parent, const NativeName& name) {
    if (U8(NativeToText(name)) != first) return false;
    ++walks;
    fake::Node& x = *reinterpret_cast<fake::Node*>(parent);
    if (moves < ahead.size()) fake::Move(x, *ahead[moves++]);
    return false;
  }
};
std::vector<fake::Node*> MoverAhead::ahead;
std::string MoverAhead::first = "first";
std::size_t MoverAhead::moves = 0;
int MoverAhead::walks = 0;

// X with sub-folders "first" and more, in `where`, and 20 empty folders after
// it. Inside a bin, a stuck file keeps X from going, so that X is worth walking again.
void MakeFolderToMove(const std::string& where, bool stuck) {
  fake::AddFolder(where + "X/first");
  if (stuck) fake::AddFile(where + "X/first/held").removeError = ErrorSharingViolation;
  for (int i = 0; i < 5; ++i) fake::AddFile(where + "X/sub" + std::to_string(i) + "/f");
  MoverAhead::ahead.clear();
  for (int i = 0; i < 20; ++i) MoverAhead::ahead.push_back(&fake::AddFolder(where + "E" + std::to_string(i)));
  MoverAhead::moves = 0;
  MoverAhead::walks = 0;
  BeforeSubFolderOpens = MoverAhead::MoveX;
}

}  // namespace

TEST_F(SweepTest, AFolderMovedAheadOfTheWalkIsWalkedOnce) {
  struct Case {
    const char* where;
    bool inBin;
  };
  const Case cases[] = {
      {"pupil/", false},                          // on the way to the bins
      {"p/$RECYCLE.BIN/S-1-5-21-7-1001/", true},  // inside a bin
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    SetUp();
    fake::AddBin("p/$RECYCLE.BIN");
    fake::AddFile("p/$RECYCLE.BIN/S-1-5-21-7-1001/keep-bin-full");
    MakeFolderToMove(c.where, c.inBin);
    Sweep();
    BeforeSubFolderOpens = nullptr;
    EXPECT_EQ(MoverAhead::walks, 1);
    EXPECT_GE(MoverAhead::moves, 1u);
    // Told apart as soon as it is opened, X is listed once however often it moved.
    EXPECT_EQ(fake::Find(c.where + std::string("E") + std::to_string(MoverAhead::moves - 1) + "/X")->listings, 1);
    if (c.inBin) {
      // X left its place in the bin: its files stay, only the bin's own goes.
      ExpectTally(0, 0, 1, 1);
    } else {
      // Met again where it went, it is not walked twice, and that is said:
      // a folder moved ahead and another one numbered alike look the same.
      const std::string there = c.where + std::string("E") + std::to_string(MoverAhead::moves - 1) + "/X";
      EXPECT_EQ(LogLines(), Strings{Warning(Message::FolderMetAgain, Below(there), 0)});
      ExpectTally(1, 0, 0, 1);
    }
    TearDown();
  }
}

TEST_F(SweepTest, ABinMovedAheadOfTheWalkIsHandledAndCountedOnce) {
  fake::AddFile("a/$RECYCLE.BIN/S-1/x");
  fake::Find("a/$RECYCLE.BIN")->attributes |= AttributeHidden | AttributeSystem;
  MoverAhead::ahead = {&fake::AddFolder("b"), &fake::AddFolder("c")};
  MoverAhead::moves = 0;
  MoverAhead::walks = 0;
  MoverAhead::first = "S-1";
  BeforeSubFolderOpens = MoverAhead::MoveX;
  Sweep();
  BeforeSubFolderOpens = nullptr;
  MoverAhead::first = "first";
  EXPECT_EQ(MoverAhead::moves, 1u);
  ExpectTally(1, 0, 0, 1);
}

TEST_F(SweepTest, ABinsWarningsAreBoundedInLinesAndBytes) {
  // A stuck file at the bottom of 3,000 levels of long names: every enclosing
  // folder then fails, each warning with its whole path.
  const std::string name(200, 'n');
  std::string deep = "deep/$RECYCLE.BIN/";
  for (int level = 0; level < 3000; ++level) deep += name + "/";
  fake::AddBin("deep/$RECYCLE.BIN");
  fake::AddFile(deep + "held").removeError = ErrorSharingViolation;
  // Thousands of stuck files side by side ten levels down, more than a
  // megabyte of refusals.
  std::vector<std::string> wideFolders{"wide/$RECYCLE.BIN"};
  for (int level = 0; level < 10; ++level) wideFolders.push_back(wideFolders.back() + "/" + std::string(60, 'w'));
  const std::string wide = wideFolders.back() + "/f";
  constexpr int WideFiles = 2000;
  fake::AddBin("wide/$RECYCLE.BIN");
  for (int i = 0; i < WideFiles; ++i) fake::AddFile(wide + std::to_string(i)).removeError = 32;
  fake::AddBin("ok/$RECYCLE.BIN");
  fake::AddFile("ok/$RECYCLE.BIN/x").removeError = 32;
  fake::RecordRemovals = false;
  Sweep();
  const Strings lines = LogLines();
  std::size_t units = 0;
  for (const Text& line : Log().lines) units += line.size();
  // The deep bin's cause alone is 600,000 characters long.
  EXPECT_LT(units, 1700000u);
  ASSERT_GE(lines.size(), 6u);
  // The deep bin keeps its cause; its cascade, each line longer than the
  // whole bound of its kind, is only counted.
  EXPECT_EQ(lines[0], CannotRemove(deep + "held", ErrorSharingViolation));
  EXPECT_EQ(lines[1], Stamp() + Omitted(Message::OmittedInBin, Below("deep/$RECYCLE.BIN"), 3000));
  EXPECT_EQ(lines[2], Stamp() + Consequences(Below("deep/$RECYCLE.BIN"), 3000));
  // The wide bin keeps its refusals, in order, for about a megabyte, then
  // the folders they kept, which are bounded apart.
  std::size_t kept = 0;
  std::size_t wideUnits = 0;
  while (3 + kept < lines.size() && lines[3 + kept] == CannotRemove(wide + std::to_string(kept), 32))
    wideUnits += Log().lines[3 + kept++].size();
  EXPECT_GT(kept, 1000u);
  EXPECT_LE(wideUnits, 1000000u);
  EXPECT_GT(wideUnits, 800000u);  // a line is shorter than its units, which count a long error text
  ASSERT_EQ(lines.size(), 3 + kept + 10 + 2);
  for (std::size_t level = 0; level < 10; ++level)
    EXPECT_EQ(lines[3 + kept + level], CannotRemove(wideFolders[10 - level], ErrorFolderNotEmpty));
  EXPECT_EQ(lines[3 + kept + 10], Stamp() + Omitted(Message::OmittedInBin, Below("wide/$RECYCLE.BIN"),
                                                    WideFiles - static_cast<long long>(kept)));
  EXPECT_EQ(lines.back(), CannotRemove("ok/$RECYCLE.BIN/x", 32));
  ExpectTally(0, 0, 3, 0);
}

// Refusals of distinct files are what the administrator must act on: a bin
// keeps every one of them for as long as its bytes allow, whatever number.
TEST_F(SweepTest, EveryRefusalOfAThousandStuckFilesIsKept) {
  fake::AddBin("p/$RECYCLE.BIN");
  for (int i = 0; i < 1100; ++i) fake::AddFile("p/$RECYCLE.BIN/S-1/$Rlot/f" + std::to_string(i)).removeError = 32;
  fake::RecordRemovals = false;
  Sweep();
  Strings expected;
  for (int i = 0; i < 1100; ++i) expected.push_back(CannotRemove("p/$RECYCLE.BIN/S-1/$Rlot/f" + std::to_string(i), 32));
  expected.push_back(CannotRemove("p/$RECYCLE.BIN/S-1/$Rlot", ErrorFolderNotEmpty));
  expected.push_back(CannotRemove("p/$RECYCLE.BIN/S-1", ErrorFolderNotEmpty));
  EXPECT_EQ(LogLines(), expected);
  ExpectTally(0, 0, 1, 0);
}

// One stuck file at the bottom of a chain makes every enclosing folder fail
// in turn: that cascade has a bound of its own, the cause before it and the
// refusals after it are kept.
TEST_F(SweepTest, ADeepChainsCascadeIsBoundedItsFirstCauseAndLaterRefusalsKept) {
  constexpr int Depth = 300;
  fake::AddBin("p/$RECYCLE.BIN");
  std::string deep = "p/$RECYCLE.BIN/S-1";
  std::vector<std::string> chain;
  for (int level = 0; level < Depth; ++level) chain.push_back(deep += "/d");
  fake::AddFile(deep + "/held").removeError = ErrorSharingViolation;
  fake::AddFile("p/$RECYCLE.BIN/S-2/late.txt").removeError = ErrorAccessDenied;
  fake::RecordRemovals = false;
  Sweep();
  Strings expected{CannotRemove(deep + "/held", ErrorSharingViolation)};
  for (int level = Depth - 1; level >= Depth - ConsequenceLines; --level)
    expected.push_back(CannotRemove(chain[std::size_t(level)], ErrorFolderNotEmpty));
  expected.push_back(CannotRemove("p/$RECYCLE.BIN/S-2/late.txt", ErrorAccessDenied));
  // The chain's other folders, then S-1 and S-2 themselves.
  const long long left = Depth - ConsequenceLines + 2;
  expected.push_back(Stamp() + Omitted(Message::OmittedInBin, Below("p/$RECYCLE.BIN"), left));
  expected.push_back(Stamp() + Consequences(Below("p/$RECYCLE.BIN"), left));
  EXPECT_EQ(LogLines(), expected);
  ExpectTally(0, 0, 1, 0);
}

TEST_F(SweepTest, TheScansOwnWarningsAreBoundedToo) {
  // Far down a chain of long names, siblings that cannot be opened (past
  // the descriptors' limit, say) give one long line each.
  std::string deep;
  for (int level = 0; level < 100; ++level) deep += std::string(200, 'n') + "/";
  for (int i = 0; i < 1000; ++i) fake::AddFolder(deep + "s" + std::to_string(i)).openError = 4;
  fake::AddBin("z/$RECYCLE.BIN");  // the sweep still goes on past them
  fake::AddFile("z/$RECYCLE.BIN/x");
  fake::RecordRemovals = false;
  Sweep();
  ASSERT_GE(Log().lines.size(), 2u);
  std::size_t units = 0;
  for (const Text& line : Log().lines) units += line.size();
  EXPECT_LT(units, 17000000u);
  const std::size_t written = Log().lines.size() - 1;
  EXPECT_EQ(U8(Log().lines.back()), Stamp() + Omitted(Message::OmittedInScan, U8(fake::TreeBase), 1000 - written));
  // Each sub-tree left unwalked for want of descriptors may hold a bin.
  ExpectTally(1, 0, 1000, 1);
}

TEST_F(SweepTest, ATreeDeeperThanAnyStack) {
  std::string path;
  for (int level = 0; level < 20000; ++level) path += "d/";
  fake::AddBin(path + "$RECYCLE.BIN");
  fake::AddFile(path + "$RECYCLE.BIN/" + path + "x");
  fake::RecordRemovals = false;
  Sweep();
  ExpectTally(1, 0, 0, 1);
  EXPECT_EQ(fake::Find(path + "$RECYCLE.BIN")->children.size(), 0u);
  EXPECT_EQ(fake::RemovalCount, 20001);
}

TEST_F(SweepTest, ListingsCutShortAreWarnedNeverTakenForTheirEnd) {
  // ERROR_NETNAME_DELETED: a share whose session dropped part-way.
  constexpr ErrorCode SessionLost = 64;
  fake::AddFile("share/a/$RECYCLE.BIN/x");
  fake::Find("share/a/$RECYCLE.BIN")->attributes |= AttributeHidden | AttributeSystem;
  fake::AddBin("share/b/$RECYCLE.BIN");
  fake::AddFile("share/b/$RECYCLE.BIN/kept");
  fake::Node& share = *fake::Find("share");
  share.listBreakError = SessionLost;
  share.listBreakAfter = 1;
  fake::Node& bin = fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFile("p/$RECYCLE.BIN/kept");
  bin.listBreakError = SessionLost;
  fake::AddFile("q/$RECYCLE.BIN/S-1/one");
  fake::AddFile("q/$RECYCLE.BIN/S-1/two");
  fake::Find("q/$RECYCLE.BIN")->attributes |= AttributeHidden | AttributeSystem;
  fake::Node& inner = *fake::Find("q/$RECYCLE.BIN/S-1");
  inner.listBreakError = SessionLost;
  inner.listBreakAfter = 1;
  Sweep();
  EXPECT_EQ(LogLines(), (Strings{
                            CannotList("share", SessionLost),
                            CannotList("p/$RECYCLE.BIN", SessionLost),
                            CannotList("q/$RECYCLE.BIN/S-1", SessionLost),
                            CannotRemove("q/$RECYCLE.BIN/S-1", ErrorFolderNotEmpty),
                        }));
  // What a listing cut short did not show is left alone, as is what it did
  // show in that same folder.
  EXPECT_EQ(Removals(), (Strings{"file share/a/$RECYCLE.BIN/x"}));
  ExpectTally(1, 0, 2, 1);
}

TEST_F(SweepTest, OnlyNameSurrogatesAreLinks) {
  constexpr std::uint32_t CloudPlaceholder = 0x9000001A;
  constexpr std::uint32_t Junction = 0xA0000003;
  fake::AddFolder("onedrive", AttributeReparsePoint).reparseTag = CloudPlaceholder;
  fake::AddBin("onedrive/$RECYCLE.BIN");
  fake::AddFile("onedrive/$RECYCLE.BIN/a");
  fake::AddFolder("junction", AttributeReparsePoint).reparseTag = Junction;
  fake::AddBin("junction/$RECYCLE.BIN");
  fake::AddFile("junction/$RECYCLE.BIN/canary");
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFolder("p/$RECYCLE.BIN/S-1/cloud", AttributeReparsePoint).reparseTag = CloudPlaceholder;
  fake::AddFile("p/$RECYCLE.BIN/S-1/cloud/b");
  Sweep();
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(Removals(), (Strings{"file onedrive/$RECYCLE.BIN/a", "file p/$RECYCLE.BIN/S-1/cloud/b",
                                 "folder p/$RECYCLE.BIN/S-1/cloud", "folder p/$RECYCLE.BIN/S-1"}));
  ExpectTally(2, 0, 0, 2);
}

TEST_F(SweepTest, FilesAlreadyPendingDeletionCountAsGone) {
  // Held by an indexer with delete sharing: its name stays until it lets go.
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFile("p/$RECYCLE.BIN/S-1/held.txt").deletionPending = true;
  fake::AddFile("p/$RECYCLE.BIN/S-1/free.txt");
  Sweep();
  EXPECT_TRUE(LogLines().empty());
  EXPECT_TRUE(fake::Find("p/$RECYCLE.BIN")->children.empty());
  // The held file goes by another's hand: only free.txt is this run's removal.
  ExpectTally(1, 0, 0, 1);
}

namespace {

const char* Replaced = nullptr;

// Another folder takes the name between the listing and the opening, as
// where the system follows a link it does not show as one.
bool ReplaceBeforeOpening(FolderHandle, const NativeName& name) {
  fake::Node* node = fake::Find(Replaced);
  if (node != nullptr && node->name == name) node->id += 1000000;
  return false;
}

}  // namespace

TEST_F(SweepTest, AFolderThatIsNoLongerTheOneListedIsRefused) {
  if (!WindowsPaths) GTEST_SKIP() << "Linux listings give no number: O_NOFOLLOW refuses a link swapped in";
  struct Case {
    const char* folder;
    const char* canary;
  };
  const Case cases[] = {{"p/$RECYCLE.BIN/S-1/v", "p/$RECYCLE.BIN/S-1/v/canary"},  // inside a bin
                        {"pupil", "pupil/$RECYCLE.BIN/canary"}};                   // on the way to one
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    TearDown();
    SetUp();
    fake::AddBin("p/$RECYCLE.BIN");
    fake::AddFile("p/$RECYCLE.BIN/S-1/v/canary");
    fake::AddBin("pupil/$RECYCLE.BIN");
    fake::AddFile("pupil/$RECYCLE.BIN/canary");
    Replaced = c.folder;
    BeforeSubFolderOpens = ReplaceBeforeOpening;
    Sweep();
    BeforeSubFolderOpens = nullptr;
    ASSERT_FALSE(LogLines().empty());
    EXPECT_EQ(LogLines()[0], Warning(Message::NotTheListedFolder, Below(c.folder), 0));
    EXPECT_NE(fake::Find(c.canary), nullptr);
    // Either way the run is no success: its bin in error, or the folder counted as refused.
    EXPECT_EQ(Tally().inError + Tally().foldersRefused, 1);
  }
}

namespace {

// A hostile user flips his plain folder named like a bin for a link between
// its listing and its opening; where no link can be made the seam pretends one.
bool LinkInPlaceOfPlainBinName(FolderHandle, const NativeName& name) {
  return U8(NativeToText(name)) == "$RECYCLE.BIN";
}

}  // namespace

TEST_F(SweepTest, ALinkMetWhereAFolderNamedLikeABinWasListedIsNoBinInError) {
  for (const int workers : {1, 8}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    SetUp();
    fake::AddFile("p1/$RECYCLE.BIN/x");  // neither hidden nor system: no bin
    fake::AddFile("p2/$RECYCLE.BIN/y");
    BeforeSubFolderOpens = LinkInPlaceOfPlainBinName;
    ScanForBins(Walk(), ToSweepPath(fake::TreeBase), workers);
    BeforeSubFolderOpens = nullptr;
    ExpectTally(0, 0, 0, 0);
    EXPECT_EQ(LogLines(), (Strings{CannotList("p1/$RECYCLE.BIN", ErrorLinkRefused),
                                   CannotList("p2/$RECYCLE.BIN", ErrorLinkRefused)}));
    EXPECT_NE(fake::Find("p1/$RECYCLE.BIN/x"), nullptr);
    TearDown();
  }
}

TEST_F(SweepTest, FoldersWhoseNumbersTellNothingAreWalkedEachOnce) {
  // A file system with no number for a file reports 0; one that cannot give
  // a unique one, all ones: every folder then seems to be the same folder.
  for (const std::uint64_t number : {~std::uint64_t(0), std::uint64_t(0)}) {
    for (const int workers : {1, 8}) {
      SCOPED_TRACE(std::to_string(number) + ", " + std::to_string(workers) + " workers");
      SetUp();
      fake::EveryFolderReports = true;
      fake::ReportedFileNumber = number;
      for (const char* pupil : {"p1", "p2", "p3"}) {
        fake::AddBin(std::string(pupil) + "/$RECYCLE.BIN");
        fake::AddFile(std::string(pupil) + "/$RECYCLE.BIN/S-1/dossier/f");
        fake::AddFolder(std::string(pupil) + "/Documents/cours");
      }
      ScanForBins(Walk(), ToSweepPath(fake::TreeBase), workers);
      ExpectTally(3, 0, 0, 3);
      EXPECT_EQ(LogLines(), Strings{});
      TearDown();
    }
  }
}

namespace {

// A chain of `depth` folders "d" below `top`, with a bin listed after the
// chain's folder every `every` levels: to walk it, the scan comes back to a
// level it went down from long before. The chain's end holds a bin too.
std::string ChainWithBinsBeside(const std::string& top, int depth, int every) {
  std::string deep = top;
  for (int level = 1; level <= depth; ++level) {
    const std::string parent = deep;
    deep += "/d";
    fake::AddFolder(deep);
    if (level % every != 0) continue;
    fake::AddBin(parent + "/z/$RECYCLE.BIN");
    fake::AddFile(parent + "/z/$RECYCLE.BIN/x");
  }
  fake::AddBin(deep + "/$RECYCLE.BIN");
  fake::AddFile(deep + "/$RECYCLE.BIN/x");
  return deep;
}

// A pupil's chain of 400 levels ending in a bin, beside 40 pupils' bins of
// one file each. Tells the bin at the chain's end.
std::string DeepChainBesidePupilsBins() {
  const std::string deep = ChainWithBinsBeside("p", 400, 1000);
  for (int pupil = 0; pupil < 40; ++pupil) {
    fake::AddBin("q" + std::to_string(pupil) + "/$RECYCLE.BIN");
    fake::AddFile("q" + std::to_string(pupil) + "/$RECYCLE.BIN/x");
  }
  return deep;
}

}  // namespace

TEST_F(SweepTest, BinsBelowAChainFarDeeperThanTheDescriptorLimitAreAllEmptied) {
  for (const int workers : {1, 4, 16}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const std::string deep = ChainWithBinsBeside("p", 300, 25);
    fake::AddBin("q/$RECYCLE.BIN");
    fake::AddFile("q/$RECYCLE.BIN/x");
    fake::OpenFolderLimit = 30;  // ten times fewer than the chain's levels
    EXPECT_EQ(ScanForBins(Walk(), ToSweepPath(fake::TreeBase), workers), SweepEnd::Finished);
    EXPECT_EQ(LogLines(), Strings{});
    ExpectTally(14, 0, 0, 14);
    EXPECT_EQ(fake::Find(deep + "/$RECYCLE.BIN")->children.size(), 0u);
    EXPECT_EQ(fake::Find("p/d/z/$RECYCLE.BIN"), nullptr) << "no bin beside the chain's first level";
    std::string beside = "p";
    for (int level = 1; level < 25; ++level) beside += "/d";
    EXPECT_EQ(fake::Find(beside + "/z/$RECYCLE.BIN")->children.size(), 0u);
    EXPECT_EQ(fake::OpenFolders, 0);
    TearDown();
    SetUp();
  }
}

// One pupil's chain far deeper than each worker's share of the limit: the
// worker walking it lets go of its own way high up as it goes, so that the
// others never run short and never stop for a turn.
TEST_F(SweepTest, ADeepScanChainLeavesTheOthersTheirDescriptors) {
  for (const int workers : {4, 16}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const std::string deep = DeepChainBesidePupilsBins();
    fake::OpenFolderLimit = 200;
    EXPECT_EQ(ScanForBins(Walk(), ToSweepPath(fake::TreeBase), workers), SweepEnd::Finished);
    EXPECT_EQ(LogLines(), Strings{});
    ExpectTally(41, 0, 0, 41);
    EXPECT_EQ(fake::Find(deep + "/$RECYCLE.BIN")->children.size(), 0u);
    EXPECT_EQ(TurnsServed(Walk().pool), 0u);
    EXPECT_EQ(fake::OpenFolders, 0);
    TearDown();
    SetUp();
  }
}

// The scan is the same walk for a listing and for old items only.
TEST_F(SweepTest, ADeepScanChainLeavesTheOthersTheirDescriptorsInEveryKindOfRun) {
  struct Kind {
    const char* what;
    bool listOnly;
    std::int32_t ageDays;
  };
  for (const Kind& kind : {Kind{"/L", true, 0}, Kind{"/AGE", false, 5}, Kind{"/L /AGE", true, 5}}) {
    for (const int workers : {4, 16}) {
      SCOPED_TRACE(std::string(kind.what) + ", " + std::to_string(workers) + " workers");
      DeepChainBesidePupilsBins();
      fake::OpenFolderLimit = 200;
      Walk().mode = ModeFor(kind.listOnly, kind.ageDays, fake::NowFileTime);
      EXPECT_EQ(ScanForBins(Walk(), ToSweepPath(fake::TreeBase), workers), SweepEnd::Finished);
      const std::string warning = U8(MessageText(Message::WarningMark));
      for (const std::string& line : LogLines()) EXPECT_EQ(line.find(warning), std::string::npos) << line;
      EXPECT_EQ(Tally().inError, 0);
      EXPECT_EQ(TurnsServed(Walk().pool), 0u);
      EXPECT_EQ(fake::OpenFolders, 0);
      TearDown();
      SetUp();
    }
  }
}

namespace {

// Work handed on from level 3 of a pupil's deep chain, listed before the
// chain's next folder: a bin, or a folder the other worker walks. Once it is
// listed, its walk waits until the chain's walker has listed the bottom.
struct HandedOn {
  const char* name;
  const char* entry;
  void (*make)(const std::string& path);
};
void PrintTo(const HandedOn& work, std::ostream* out) { *out << work.name; }

const HandedOn HandedOnWork[] = {
    {"ABin", "$RECYCLE.BIN",
     [](const std::string& path) {
       fake::AddBin(path);
       for (const char* file : {"x", "y", "z"}) fake::AddFile(path + "/" + file);
     }},
    {"AFolder", "a", [](const std::string& path) { fake::AddFolder(path + "/b"); }},
};

struct WaitForTheBottom {
  WorkerPool* pool = nullptr;
  fake::Node* level3 = nullptr;
  fake::Node* handedOn = nullptr;
  fake::Node* bottom = nullptr;
  std::vector<const fake::Node*> wayAbove;  // the chain's levels down to the one handed on from
  std::mutex lock;
  std::condition_variable changed;
  std::thread::id chainWalker;     // under `lock`, as what follows
  std::thread::id handedOnWalker;  // another worker's
  bool otherIdleSeen = false;
  bool bottomListed = false;
  bool looked = false;
  bool wayOpen = false;
};
WaitForTheBottom* Waiting = nullptr;

void NoteListing(fake::Node& folder) {
  const std::lock_guard<std::mutex> held(Waiting->lock);
  const std::thread::id self = std::this_thread::get_id();
  if (&folder == Waiting->level3) Waiting->chainWalker = self;
  if (&folder == Waiting->handedOn && self != Waiting->chainWalker) Waiting->handedOnWalker = self;
  if (&folder == Waiting->bottom) Waiting->bottomListed = true;
  Waiting->changed.notify_all();
}

// Before the chain's walker takes level 3's first entry, the other worker is
// idle, so that the entry goes to it; that worker, at its first look for a
// stop after the entry's listing, waits for the bottom and looks at the way.
void HoldTheHandedOnWalk() {
  std::unique_lock<std::mutex> held(Waiting->lock);
  const std::thread::id self = std::this_thread::get_id();
  if (self == Waiting->chainWalker && !Waiting->otherIdleSeen) {
    held.unlock();
    while (!PoolWantsWork(*Waiting->pool)) std::this_thread::yield();
    held.lock();
    Waiting->otherIdleSeen = true;
    return;
  }
  if (Waiting->looked || self != Waiting->handedOnWalker) return;
  Waiting->changed.wait(held, [] { return Waiting->bottomListed; });
  Waiting->looked = true;
  const std::lock_guard<std::recursive_mutex> state(fake::StateLock);
  Waiting->wayOpen = std::all_of(Waiting->wayAbove.begin(), Waiting->wayAbove.end(),
                                 [](const fake::Node* level) { return fake::OpenHandles.count(level) > 0; });
}

class HandedOnFromAChain : public SweepTest, public ::testing::WithParamInterface<HandedOn> {};

}  // namespace

// The chain's walker lets go of its own way high up as it goes down, but
// never of the way to work another worker holds: that one may reach it.
// A bin always goes to the other worker; a folder goes only if that worker
// is still idle when it is met, which a loaded machine may delay past the
// look for it: such a round is walked again, up to ten times.
TEST_P(HandedOnFromAChain, KeepsItsWayUpOpen) {
  int round = 0;
  for (; round < 10; ++round) {
    TearDown();
    SetUp();
    WaitForTheBottom waiting;
    Waiting = &waiting;
    GetParam().make("p/d/d/" + std::string(GetParam().entry));
    const std::string deep = ChainWithBinsBeside("p", 600, 1000);
    waiting.pool = &Walk().pool;
    waiting.level3 = fake::Find("p/d/d");
    waiting.handedOn = fake::Find("p/d/d/" + std::string(GetParam().entry));
    waiting.bottom = fake::Find(deep);
    for (const char* level : {"p", "p/d", "p/d/d"}) waiting.wayAbove.push_back(fake::Find(level));
    fake::AfterListing = NoteListing;
    fake::OnStopCheck = HoldTheHandedOnWalk;
    fake::OpenFolderLimit = 1000;  // a budget of 250 folders each for two workers
    EXPECT_EQ(ScanForBins(Walk(), ToSweepPath(fake::TreeBase), 2), SweepEnd::Finished);
    Waiting = nullptr;
    EXPECT_EQ(LogLines(), Strings{});
    EXPECT_EQ(fake::Find(deep + "/$RECYCLE.BIN")->children.size(), 0u);
    EXPECT_EQ(fake::OpenFolders, 0);
    if (!waiting.looked) continue;  // walked here: nobody else could reach the way
    EXPECT_TRUE(waiting.wayOpen);
    break;
  }
  EXPECT_LT(round, 10) << "the other worker never walked the work handed on";
}

INSTANTIATE_TEST_SUITE_P(Scan, HandedOnFromAChain, ::testing::ValuesIn(HandedOnWork),
                         [](const ::testing::TestParamInfo<HandedOn>& info) { return std::string(info.param.name); });

namespace {

// What its owner may do, while the scan has let go of it, to the chain's
// folder X at depth 5, whose bin beside the rest of the chain is still to walk.
constexpr char X[] = "p/d/d/d/d";
struct LetGoChange {
  const char* name;
  void (*make)();
  ErrorCode told;
};
void PrintTo(const LetGoChange& change, std::ostream* out) { *out << change.name; }

void MoveXToAFolderWalkedAlready() { fake::Move(*fake::Find(X), *fake::Find("a-walked")); }

const LetGoChange LetGoChanges[] = {
    {"MovedIntoAFolderWalkedAlready", MoveXToAFolderWalkedAlready, ErrorPathNotFound},
    // Windows lists each entry's number, and the new folder's is not the one
    // listed; Linux has only the identity check after the opening.
    {"MovedAwayAnotherPutInItsPlace",
     [] {
       MoveXToAFolderWalkedAlready();
       fake::AddFolder(X);
     },
     WindowsPaths ? ErrorNotTheListedFolder : ErrorLinkRefused},
    {"MovedAwayALinkPutInItsPlace",
     [] {
       MoveXToAFolderWalkedAlready();
       fake::AddFolder(X, AttributeReparsePoint);
     },
     ErrorLinkRefused},
};

// Made once the chain's end is listed: by then the scan has let go of the
// folders high up its way.
const LetGoChange* Pending = nullptr;
fake::Node* ChainBottom = nullptr;
void ChangeWhenTheBottomIsListed(fake::Node& listed) {
  if (&listed != ChainBottom || Pending == nullptr) return;
  const LetGoChange* change = Pending;
  Pending = nullptr;
  change->make();
}

class ScanChangedWhileLetGo : public SweepTest, public ::testing::WithParamInterface<LetGoChange> {};

}  // namespace

TEST_P(ScanChangedWhileLetGo, IsToldAndTheRunIsNoSuccess) {
  fake::AddFolder("a-walked");
  const std::string deep = ChainWithBinsBeside("p", 100, 1000);
  fake::AddBin(std::string(X) + "/z/$RECYCLE.BIN");  // listed after the chain's next folder
  fake::AddFile(std::string(X) + "/z/$RECYCLE.BIN/x");
  ChainBottom = fake::Find(deep);
  Pending = &GetParam();
  fake::AfterListing = ChangeWhenTheBottomIsListed;
  fake::OpenFolderLimit = 20;
  EXPECT_EQ(ScanForBins(Walk(), ToSweepPath(fake::TreeBase), 1), SweepEnd::Finished);
  EXPECT_EQ(Pending, nullptr) << "the change was made";
  // The bin below, held meanwhile, is emptied; X's own walk ends there,
  // told once, and the run counts it in error.
  EXPECT_EQ(LogLines(), Strings{CannotList(X, GetParam().told)});
  ExpectTally(1, 0, 1, 1);
  EXPECT_EQ(fake::Find("a-walked/d/z/$RECYCLE.BIN")->children.size(), 1u) << "what moved away is left";
  EXPECT_EQ(fake::OpenFolders, 0);
}

INSTANTIATE_TEST_SUITE_P(Scan, ScanChangedWhileLetGo, ::testing::ValuesIn(LetGoChanges),
                         [](const ::testing::TestParamInfo<LetGoChange>& info) {
                           return std::string(info.param.name);
                         });

namespace {

// With several workers X is let go of, and reached again, as their turns
// fall: the change is made when some worker opens X again once it was
// listed, if one does.
std::atomic<bool> ChangeMade{false};
bool ChangeAtXsOpeningAgain(FolderHandle parent, const NativeName& name) {
  const std::lock_guard<std::recursive_mutex> locked(fake::StateLock);
  if (ChangeMade || name != TextToNative(u"d") || reinterpret_cast<fake::Node*>(parent) != fake::Find("p/d/d/d"))
    return false;
  if (fake::Find(X)->listings == 0) return false;  // the walk's first opening, or one more try at it
  Pending->make();
  ChangeMade = true;
  return false;
}

}  // namespace

TEST_P(ScanChangedWhileLetGo, IsToldWithSeveralWorkersWhenMet) {
  int met = 0;
  for (int round = 0; round < 12; ++round) {
    const int workers = round % 2 == 0 ? 4 : 16;
    SCOPED_TRACE(std::to_string(workers) + " workers, round " + std::to_string(round));
    fake::AddFolder("a-walked");
    ChainWithBinsBeside("p", 100, 1000);
    // Beside the chain's next folder, another chain with a bin at its end, then a bin.
    ChainWithBinsBeside(std::string(X) + "/y", 60, 1000);
    fake::AddBin(std::string(X) + "/z/$RECYCLE.BIN");
    fake::AddFile(std::string(X) + "/z/$RECYCLE.BIN/x");
    fake::AddBin("q/$RECYCLE.BIN");
    fake::AddFile("q/$RECYCLE.BIN/x");
    Pending = &GetParam();
    ChangeMade = false;
    BeforeSubFolderOpens = ChangeAtXsOpeningAgain;
    fake::OpenFolderLimit = 20;
    EXPECT_EQ(ScanForBins(Walk(), ToSweepPath(fake::TreeBase), workers), SweepEnd::Finished);
    BeforeSubFolderOpens = nullptr;
    const Strings lines = LogLines();
    if (ChangeMade) {
      ++met;
      // Told where it was met, with its code: once at X when the scan met
      // it, and at each bin below X whose walk had to reach it again through
      // X, in error too. X moved where the scan had not been yet is met there
      // again, walked already. Nothing else is told.
      EXPECT_LE(std::count(lines.begin(), lines.end(), CannotList(X, GetParam().told)), 1);
      const std::string toldCode = "Message " + std::to_string(GetParam().told);
      const std::string metAgain = Warning(Message::FolderMetAgain, Below("a-walked"), 0);
      const std::string metAgainStart = metAgain.substr(0, metAgain.size() - 1);  // without the closing quote
      int toldBelowX = 0;
      for (const std::string& line : lines) {
        if (line.rfind(metAgainStart, 0) == 0) continue;
        EXPECT_NE(line.find(Below(X)), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), toldCode.size())), toldCode) << line;
        ++toldBelowX;
      }
      EXPECT_GE(toldBelowX, 1);
      EXPECT_GE(Tally().inError, 1);
      EXPECT_EQ(fake::Find("q/$RECYCLE.BIN")->children.size(), 0u);
    } else {
      EXPECT_EQ(lines, Strings{});
      ExpectTally(4, 0, 0, 4);
    }
    EXPECT_EQ(fake::OpenFolders, 0);
    TearDown();
    SetUp();
  }
  std::printf("X was opened again, and changed then, in %d rounds of 12\n", met);
}

// What a file system's numbers may say of two folders, and what the sweep
// makes of it: a number shared by two folders (ReFS's 64-bit ones need not be
// unique) skips the second with a warning, numbers of two widths are never
// compared, and a listing whose number is not the opened folder's refuses it.
TEST_F(SweepTest, FoldersAreToldApartByTheirNumbersOfOneWidth) {
  struct Case {
    const char* what;
    // Numbers that p2's handle reports, and that its listing shows (unset: its own).
    bool handleNumbered;
    FileId handle;
    bool listingNumbered;
    FileId listed;
    bool needsListedNumbers;  // only where listings give numbers (Windows)
    bool refused;
    bool metAgain;
  };
  // p1 reports the 64-bit number 42, or the 128-bit one {42, 1}.
  const Case cases[] = {
      {"the same 64-bit number as p1", true, NarrowFileId(42), false, FileId(), false, false, true},
      {"the same 128-bit number as p1", true, WideFileId(42, 1), false, FileId(), false, false, true},
      {"a 128-bit number whose low half is p1's", true, WideFileId(42, 2), false, FileId(), false, false, false},
      {"a listing's number that is not its handle's", false, FileId(), true, NarrowFileId(7777), true, true, false},
      {"a listing's 128-bit number that is not its handle's", true, WideFileId(9, 9), true, WideFileId(9, 8), true,
       true, false},
      {"a listing's 128-bit number, a 64-bit handle's", false, FileId(), true, WideFileId(1, 1), true, false, false},
      {"a listing's 128-bit number of none", true, WideFileId(9, 9), true, WideFileId(0, 0), true, false, false},
      {"a listing's 128-bit number of all ones", true, WideFileId(9, 9), true, WideFileId(~0ull, ~0ull), true, false,
       false},
  };
  for (const Case& c : cases) {
    if (c.needsListedNumbers && !ListingShowsHiddenAndSystem) continue;  // Linux listings give no numbers
    for (const bool wideFirst : {false, true})
      for (const int workers : {1, 8}) {
        SCOPED_TRACE(std::string(c.what) + (wideFirst ? ", p1 wide, " : ", ") + std::to_string(workers) + " workers");
        SetUp();
        for (const char* pupil : {"p1", "p2", "p3"}) {
          fake::AddBin(std::string(pupil) + "/$RECYCLE.BIN");
          fake::AddFile(std::string(pupil) + "/$RECYCLE.BIN/S-1/f");
        }
        fake::Node& p1 = *fake::Find("p1");
        p1.handleNumbered = true;
        p1.handleNumber = wideFirst ? WideFileId(42, 1) : NarrowFileId(42);
        fake::Node& p2 = *fake::Find("p2");
        p2.handleNumbered = c.handleNumbered;
        p2.handleNumber = c.handle;
        p2.listingNumbered = c.listingNumbered;
        p2.listingNumber = c.listed;
        const bool metAgain = c.metAgain && c.handle.wide == wideFirst;
        ScanForBins(Walk(), ToSweepPath(fake::TreeBase), workers);
        // Of two folders numbered alike, whichever a worker met second is skipped.
        const char* skipped = fake::Find("p1/$RECYCLE.BIN/S-1/f") != nullptr ? "p1" : "p2";
        Strings expected;
        if (c.refused) expected.push_back(Warning(Message::NotTheListedFolder, Below("p2"), 0));
        if (metAgain) expected.push_back(Warning(Message::FolderMetAgain, Below(skipped), 0));
        EXPECT_EQ(LogLines(), expected);
        const bool allSwept = !c.refused && !metAgain;
        ExpectTally(allSwept ? 3 : 2, 0, 0, allSwept ? 3 : 2);
        EXPECT_EQ(fake::Find(std::string(skipped) + "/$RECYCLE.BIN/S-1/f") == nullptr, allSwept);
        EXPECT_EQ(Tally().foldersRefused, c.refused ? 1 : 0);
        TearDown();
      }
  }
}
