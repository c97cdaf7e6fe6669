#include "bins/BinChoice.h"

#include <algorithm>

#include "UFichiers.h"
#include "double/TestSupport.h"
#include "text/Messages.h"
#include "walk/Sweep.h"

namespace {

using Strings = std::vector<std::string>;

std::string Utf16(const Text& text) {
  std::string bytes;
  for (const char16_t unit : text) bytes += LittleEndian(unit, 2);
  return bytes;
}
const Text OldPath = u"C:\\Users\\eleve\\ancien";
const Text NewPath = u"C:\\Users\\eleve\\rapport.docx";
std::string Version1(std::int64_t time, const Text& name = OldPath) {
  std::string field = Utf16(name);
  field.resize(520, '\0');
  return LittleEndian(1, 8) + LittleEndian(99, 8) + LittleEndian(std::uint64_t(time), 8) + field;
}
std::string Version2(std::int64_t time, const Text& name = NewPath, std::uint64_t size = 99) {
  return LittleEndian(2, 8) + LittleEndian(size, 8) + LittleEndian(std::uint64_t(time), 8) +
         LittleEndian(name.size() + 1, 4) + Utf16(name) + std::string(2, '\0');
}

constexpr int Days = 30;
const std::string User = "p1/$RECYCLE.BIN/S-1-5-21-7-1001/";

class ChosenSweepTest : public FakePlatformTest {
 protected:
  std::int64_t DaysAgo(double days) {
    return fake::NowFileTime - static_cast<std::int64_t>(days * double(FileTimeDay));
  }
  void Sweep(bool listOnly, int ageDays) {
    Walk().mode = ModeFor(listOnly, ageDays, fake::NowFileTime);
    ScanForBins(Walk(), ToSweepPath(fake::TreeBase));
  }
  void ExpectTally(int emptied, int alreadyEmpty, int inError, int files, int nothingOldEnough = 0) {
    EXPECT_EQ(Tally().emptied, emptied);
    EXPECT_EQ(Tally().alreadyEmpty, alreadyEmpty);
    EXPECT_EQ(Tally().inError, inError);
    EXPECT_EQ(Tally().filesDeleted, files);
    EXPECT_EQ(Tally().nothingOldEnough, nothingOldEnough);
  }
  Strings SortedRemovals() {
    Strings removals;
    for (const Text& removal : fake::Removals) removals.push_back(U8(removal));
    std::sort(removals.begin(), removals.end());
    return removals;
  }
  std::string Stamped(const Text& text) { return U8(u"20/12/2026 09:05:07 " + text); }
  std::string BinLine(const std::string& bin, int files, int folders, int bytes) {
    auto counted = [](Message piece, int n) {
      return FilledMessage(piece, {{u"n", DecimalText(n)}, {u"s", PluralS(n)}});
    };
    return Stamped(FilledMessage(Message::BinToEmpty, {{u"path", T(Below(bin))},
                                                       {u"files", counted(Message::CountFiles, files)},
                                                       {u"folders", counted(Message::CountFolders, folders)},
                                                       {u"bytes", counted(Message::CountBytes, bytes)}}));
  }
  // A listing's line of an item by its record, or of another entry in the bin.
  std::string ItemLine(const Text& path, const char* date, int bytes) {
    return Stamped(FilledMessage(Message::ListedItem, {{u"path", path}, {u"date", T(date)},
                                                      {u"bytes", CountedText(Message::CountBytes, bytes)}}));
  }
  std::string FileLine(const std::string& path, int bytes) {
    return Stamped(FilledMessage(Message::ListedFile,
                                 {{u"path", T(Below(path))}, {u"bytes", CountedText(Message::CountBytes, bytes)}}));
  }
  std::string FolderLine(const std::string& path) {
    return Stamped(FilledMessage(Message::ListedFolder, {{u"path", T(Below(path))}}));
  }
  std::string LinkLine(const std::string& path) {
    return Stamped(FilledMessage(Message::ListedLink, {{u"path", T(Below(path))}}));
  }
  // Items on both sides of the limit, records of both versions, orphans, a
  // malformed record, and files that are no item.
  void AgedTree() {
    fake::AddBin("p1/$RECYCLE.BIN");
    fake::AddFileWith("p1/$RECYCLE.BIN/desktop.ini", "ini", DaysAgo(400));
    fake::AddFileWith(User + "desktop.ini", "ini", DaysAgo(400));
    fake::AddFileWith(User + "$IOLD2.docx", Version2(DaysAgo(31)));
    fake::AddFileWith(User + "$ROLD2.docx", std::string(100, 'd'));
    fake::AddFileWith(User + "$IOLD1", Version1(DaysAgo(Days) - 1));   // just past the limit
    fake::AddFileWith(User + "$ROLD1/a.txt", "aaaaaaaaaa", DaysAgo(1));
    fake::AddFileWith(User + "$ROLD1/sous/b.txt", "bbbbb", DaysAgo(1));
    fake::AddFileWith(User + "$INEW2.txt", Version2(DaysAgo(29)), DaysAgo(400));
    fake::AddFileWith(User + "$RNEW2.txt", "new", DaysAgo(400));        // its record decides
    fake::AddFileWith(User + "$IEDGE", Version1(DaysAgo(Days)));        // exactly at the limit: kept
    fake::AddFileWith(User + "$REDGE", "e");
    fake::AddFileWith(User + "$IBAD.txt", "not a record", DaysAgo(40));  // judged by its own time
    fake::AddFileWith(User + "$RBAD.txt", "bad", DaysAgo(2));
    fake::AddFileWith(User + "$RORPHAN-OLD", "oo", DaysAgo(45));
    fake::AddFileWith(User + "$RORPHAN-NEW", "nn", DaysAgo(3));
    fake::AddFileWith(User + "$IALONE", Version2(DaysAgo(60)));
    fake::AddFileWith(User + "notes.txt", "kept", DaysAgo(400));
    fake::AddBin("p2/$RECYCLE.BIN");
    fake::AddFileWith("p2/$RECYCLE.BIN/S-1-5-21-7-1002/$IY.txt", Version2(DaysAgo(2)));
    fake::AddFileWith("p2/$RECYCLE.BIN/S-1-5-21-7-1002/$RY.txt", "y", DaysAgo(500));
    fake::AddBin("p3/$RECYCLE.BIN");
    fake::AddFileWith("p3/$RECYCLE.BIN/$RTOP.txt", "top", DaysAgo(90));  // among the bin's own files
  }
  static Strings AgedRemovals() {
    return {"file " + User + "$IALONE", "file " + User + "$IBAD.txt", "file " + User + "$IOLD1",
            "file " + User + "$IOLD2.docx", "file " + User + "$ROLD1/a.txt",
            "file " + User + "$ROLD1/sous/b.txt", "file " + User + "$ROLD2.docx",
            "file " + User + "$RORPHAN-OLD", "file p3/$RECYCLE.BIN/$RTOP.txt",
            "folder " + User + "$ROLD1", "folder " + User + "$ROLD1/sous"};
  }
};

}  // namespace

TEST_F(ChosenSweepTest, ListOnlyRemovesNothingAndCountsEachBin) {
  fake::AddBin("p1/$RECYCLE.BIN");
  fake::AddFileWith("p1/$RECYCLE.BIN/Desktop.ini", std::string(7, 'i'));
  fake::AddFileWith("p1/$RECYCLE.BIN/S-1/desktop.ini", std::string(10, 'i'));
  fake::AddFileWith("p1/$RECYCLE.BIN/S-1/$RA.docx", std::string(100, 'a'));
  fake::AddFileWith("p1/$RECYCLE.BIN/S-1/$IA.docx", std::string(12, 'r'));
  fake::AddFileWith("p1/$RECYCLE.BIN/S-1/$RB/x.txt", std::string(10, 'x'));
  fake::AddFileWith("p1/$RECYCLE.BIN/S-1/$RB/sous/y.txt", std::string(5, 'y'));
  fake::AddFile("p1/$RECYCLE.BIN/S-1/lien", AttributeDirectory | AttributeReparsePoint);
  fake::AddFile("p1/$RECYCLE.BIN/S-1/$RB/lien.txt", AttributeReparsePoint);
  fake::AddBin("p2/$RECYCLE.BIN");
  fake::AddFile("p2/$RECYCLE.BIN/Desktop.ini");
  fake::AddBin("p3/$RECYCLE.BIN");
  fake::AddFolder("p3/$RECYCLE.BIN/S-2").listError = ErrorAccessDenied;
  fake::AddBin("p4/$RECYCLE.BIN");
  fake::AddFolder("p4/$RECYCLE.BIN/S-3");
  const Strings before = fake::TreePaths();
  Sweep(true, 0);
  EXPECT_TRUE(fake::Removals.empty());
  EXPECT_EQ(fake::TreePaths(), before);
  // Each item of the bin's per-user folder under its name ($IA.docx is no
  // record), in listing order; what a content folder holds is part of it.
  const std::string user = "p1/$RECYCLE.BIN/S-1/";
  EXPECT_EQ(LogLines(), (Strings{FileLine(user + "desktop.ini", 10), FileLine(user + "$RA.docx", 100),
                                 FileLine(user + "$IA.docx", 12), FolderLine(user + "$RB"), LinkLine(user + "lien"),
                                 BinLine("p1/$RECYCLE.BIN", 6, 4, 10 + 100 + 12 + 10 + 5),
                                 "20/12/2026 09:05:07" + U8(MessageText(Message::WarningMark)) + " " +
                                     U8(FilledMessage(Message::CannotList,
                                                      {{u"path", T(Below("p3/$RECYCLE.BIN/S-2"))},
                                                       {u"error", u"Message 5"}})),
                                 BinLine("p3/$RECYCLE.BIN", 0, 1, 0), BinLine("p4/$RECYCLE.BIN", 0, 1, 0)}));
  ExpectTally(2, 1, 1, 6);
}

TEST_F(ChosenSweepTest, AgeRemovesExactlyTheOldItemsWhole) {
  AgedTree();
  Sweep(false, Days);
  EXPECT_EQ(SortedRemovals(), AgedRemovals());
  EXPECT_TRUE(LogLines().empty());
  // p1 and p3 had old items, p2 only young ones: it kept them.
  ExpectTally(2, 0, 0, 9, 1);
  EXPECT_NE(fake::Find(User), nullptr);  // a per-user folder stays
}

TEST_F(ChosenSweepTest, ListingWithAnAgeCountsWhatTheAgeRemoves) {
  AgedTree();
  const Strings before = fake::TreePaths();
  Sweep(true, Days);
  EXPECT_TRUE(fake::Removals.empty());
  EXPECT_EQ(fake::TreePaths(), before);
  const int record1 = 544, record2 = int(Version2(0).size());
  // Each old item once, by its record where it has a valid one (the double's
  // local time is UTC), else each part under its name.
  EXPECT_EQ(LogLines(), (Strings{ItemLine(NewPath, "19/11/2026 08:05:07", 99), FileLine(User + "$IBAD.txt", 12),
                                 FileLine(User + "$RORPHAN-OLD", 2), ItemLine(NewPath, "21/10/2026 08:05:07", 99),
                                 ItemLine(OldPath, "20/11/2026 08:05:06", 99),
                                 BinLine("p1/$RECYCLE.BIN", 8, 2,
                                         record2 + 100 + record1 + 10 + 5 + 12 + 2 + record2),
                                 FileLine("p3/$RECYCLE.BIN/$RTOP.txt", 3), BinLine("p3/$RECYCLE.BIN", 1, 0, 3)}));
  ExpectTally(2, 0, 0, 9, 1);
}

TEST_F(ChosenSweepTest, AnItemThatCannotBeRemovedKeepsItsRecord) {
  fake::AddBin("p1/$RECYCLE.BIN");
  fake::AddFileWith(User + "$IA.txt", Version2(DaysAgo(40)));
  fake::AddFileWith(User + "$RA.txt", "a").removeError = ErrorSharingViolation;
  fake::AddFileWith(User + "$IB", Version2(DaysAgo(40)));
  fake::AddFileWith(User + "$RB/held.txt", "b").removeError = ErrorSharingViolation;
  Sweep(false, Days);
  EXPECT_EQ(SortedRemovals(), Strings{});
  // The refusals, then the content folder left not empty, as any purge tells it.
  const Strings lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("$RA.txt"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("held.txt"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("$RB\"" + std::string(". ")), std::string::npos) << lines[2];
  ExpectTally(0, 0, 1, 0);
}

TEST_F(ChosenSweepTest, AnUnreadableEntryIsKept) {
  fake::AddBin("p1/$RECYCLE.BIN");
  fake::AddFileWith(User + "$IA.txt", Version2(DaysAgo(40))).readError = ErrorAccessDenied;
  fake::AddFileWith(User + "$RA.txt", "a", DaysAgo(1));
  fake::AddFileWith(User + "$RB.txt", "b", DaysAgo(90)).readError = ErrorAccessDenied;
  Sweep(false, Days);
  // The record cannot be read: each part by its own time, none of them known old.
  EXPECT_EQ(SortedRemovals(), Strings{});
  ExpectTally(0, 0, 0, 0, 1);
}

// FAT and exFAT keep no change time: an entry without a valid record, whose
// time is 0, has no known age and stays, in both modes, whatever the limit.
TEST_F(ChosenSweepTest, AnEntryWhoseTimeIsNotKeptStays) {
  for (const bool listOnly : {false, true}) {
    for (const int days : {1, Days, 36500}) {
      SCOPED_TRACE(testing::PrintToString(std::make_pair(listOnly, days)));
      SetUp();
      fake::AddBin("p1/$RECYCLE.BIN");
      fake::AddFileWith(User + "$RFAT.txt", "f", 0);                     // orphan, no time kept
      fake::AddFileWith(User + "$IBAD", "not a record", 0);              // malformed record, no time kept
      fake::AddFileWith(User + "$RBAD", "b", 0);
      fake::AddFileWith(User + "$ROLD.txt", "o", DaysAgo(days + 10));   // known old: goes
      const Strings before = fake::TreePaths();
      Sweep(listOnly, days);
      if (listOnly) {
        EXPECT_TRUE(fake::Removals.empty());
        EXPECT_EQ(fake::TreePaths(), before);
        EXPECT_EQ(LogLines(), (Strings{FileLine(User + "$ROLD.txt", 1), BinLine("p1/$RECYCLE.BIN", 1, 0, 1)}));
      } else {
        EXPECT_EQ(SortedRemovals(), Strings{"file " + User + "$ROLD.txt"});
      }
      EXPECT_NE(fake::Find(User + "$RFAT.txt"), nullptr);
      EXPECT_NE(fake::Find(User + "$IBAD"), nullptr);
      EXPECT_NE(fake::Find(User + "$RBAD"), nullptr);
    }
  }
}

TEST_F(ChosenSweepTest, AgeLimitBeforeAnyTimeLeavesEverything) {
  AgedTree();
  Sweep(false, 2147483647);
  EXPECT_TRUE(fake::Removals.empty());
  ExpectTally(0, 0, 0, 0, 3);
}

// Under an age limit a bin that kept items because none was old enough is
// not empty; one that held no item at all (a per-user folder with its
// desktop.ini, an empty one) is. Both in a sweep and in a listing, and the
// summary has the piece of its own.
TEST_F(ChosenSweepTest, YoungItemsOnlyAreNotAnEmptyBin) {
  for (const bool listOnly : {false, true}) {
    SCOPED_TRACE(listOnly);
    SetUp();
    fake::AddBin("p1/$RECYCLE.BIN");
    fake::AddFileWith(User + "$IY.txt", Version2(DaysAgo(2)));
    fake::AddFileWith(User + "$RY.txt", "y", DaysAgo(500));
    fake::AddBin("p2/$RECYCLE.BIN");
    fake::AddFileWith("p2/$RECYCLE.BIN/S-1-5-21-7-1002/desktop.ini", "ini", DaysAgo(400));
    fake::AddFolder("p2/$RECYCLE.BIN/S-1-5-21-7-1003");
    fake::AddBin("p3/$RECYCLE.BIN");
    fake::AddFileWith("p3/$RECYCLE.BIN/$RYOUNG", "r", DaysAgo(1));  // an orphan, by its own time
    fake::AddBin("p4/$RECYCLE.BIN");
    fake::AddFileWith("p4/$RECYCLE.BIN/$RTOP.txt", "top", DaysAgo(90));
    Sweep(listOnly, Days);
    ExpectTally(1, 1, 0, 1, 2);
    const Text summary = listOnly ? BuildListSummary(Tally(), true) : BuildSummary(Tally(), true);
    const Message emptied = listOnly ? Message::SummaryToEmpty : Message::SummaryEmptied;
    const Message files = listOnly ? Message::SummaryFilesToDelete : Message::SummaryFilesDeleted;
    EXPECT_EQ(U8(summary), U8(CountedText(emptied, 1) + u" ; " + CountedText(Message::SummaryAlreadyEmpty, 1) +
                              u" ; " + CountedText(Message::SummaryNothingOldEnough, 2) + u" ; " +
                              CountedText(Message::SummaryInError, 0) + u" ; " + CountedText(files, 1)));
  }
}
