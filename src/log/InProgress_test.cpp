#include "log/InProgress.h"

#include "double/TestSupport.h"
#include "run/Driver.h"
#include "text/Messages.h"

namespace {

using Strings = std::vector<std::string>;

const std::string Mark = "\xEF\xBB\xBF";
const std::string Stamp = "20/12/2026 09:05:07 ";

class FileInProgressTest : public FakePlatformTest {
 protected:
  void SetUp() override {
    FakePlatformTest::SetUp();
    SetParameters({u"/REP=" + fake::TreeBase, u"/Y"});
  }
  static Text InDocuments(const std::string& name) { return fake::Documents + PathSeparator + T(name); }
  static Text DayFile() { return InDocuments("binsweep-20261220.log"); }
  static Text OwnFileInProgress() { return InDocuments("binsweep-20261220-4242.en-cours"); }
  static std::string Start() { return Stamp + "Vider les corbeilles du répertoire \"" + U8(fake::TreeBase) + "\""; }
  static std::string Summary(int emptied, int inError, int files) {
    return Stamp + std::to_string(emptied) + " corbeille" + (emptied > 1 ? "s" : "") + " vidée" +
           (emptied > 1 ? "s" : "") + " ; 0 corbeille déjà vide ; " + std::to_string(inError) + " corbeille" +
           (inError > 1 ? "s" : "") + " en erreur. ; " + std::to_string(files) + " fichier" +
           (files > 1 ? "s" : "") + " supprimé" + (files > 1 ? "s" : "");
  }
  // A file's lines in the double's code page (1252: one byte a character).
  static std::string Lines(const Strings& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += EncodeAnsi(T(line)) + "\r\n";
    return bytes;
  }
  // A file in progress as a run writes it: each line after its place.
  static std::string FileInProgressBytes(const Strings& lines) {
    std::string bytes = Mark;
    for (std::size_t i = 0; i < lines.size(); ++i) bytes += std::to_string(i) + " " + lines[i] + "\r\n";
    return bytes;
  }
  static std::string TakenUp(const std::string& inProgressName) {
    return Stamp.substr(0, Stamp.size() - 1) + U8(MessageText(Message::WarningMark)) + " " +
           U8(FilledMessage(Message::FileInProgressTakenUp, {{u"journal", T(inProgressName)}}));
  }
  static bool Exists(const Text& path) { return fake::Files.count(path) != 0; }
};

// What the file in progress held while the sweep was at work, seen from the test seam.
std::string FileInProgressMidRun;

// A file in progress's lines, as the take-up reads them, in UTF-8.
Strings LinesOf(const std::string& inProgress) {
  Strings lines;
  for (const Text& line : FileInProgressLines(inProgress)) lines.push_back(U8(line));
  return lines;
}

// The last look is taken after the last entry, before the summary and the save.
void CopyFileInProgress() {
  FileInProgressMidRun = fake::Files[fake::Documents + PathSeparator + u"binsweep-20261220-4242.en-cours"];
}

}  // namespace

TEST(FileInProgressNames, BesideTheDayFileAndKnownAgain) {
  EXPECT_EQ(U8(FileInProgressPathFor(T("/d/binsweep-20261220.log"), 4242)), "/d/binsweep-20261220-4242.en-cours");
  struct Case {
    std::string name;
    bool inProgress;
    std::string dayFile;
  };
  const Case cases[] = {
      {"binsweep-20261220-4242.en-cours", true, "binsweep-20261220.log"},
      {"binsweep-20261219-1.en-cours", true, "binsweep-20261219.log"},
      // The name of runs before, still taken up.
      {"binsweep-20261220-en-cours-4242.log", true, "binsweep-20261220.log"},
      {"binsweep-20261219-en-cours-1.log", true, "binsweep-20261219.log"},
      {"binsweep-20261220-.en-cours", false, ""},
      {"binsweep-20261220-42x.en-cours", false, ""},
      {"binsweep-20261220-4242.en-cours.new", false, ""},
      {"binsweep-20261220-4242.log", false, ""},
      {"binsweep-20261220-en-cours-4242.en-cours", false, ""},
      {"binsweep-20261220-4242.en-coursx", false, ""},
      {"binsweep-20261220.log", false, ""},
      {"binsweep-20261220-090507-4242.log", false, ""},       // a side file
      {"binsweep-20261220-en-cours-.log", false, ""},
      {"binsweep-20261220-en-cours-42x.log", false, ""},
      {"binsweep-2026122-en-cours-4242.log", false, ""},
      {"binsweep-20261220-en-cours-4242.log.new", false, ""},
      {"other-20261220-en-cours-4242.log", false, ""},        // another executable's
      {"binsweepx-20261220-en-cours-4242.log", false, ""},
      {"binsweep-20261220-en-cours-4242.log.lock", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Text day;
    EXPECT_EQ(IsFileInProgressOf(T(c.name), u"binsweep", day), c.inProgress);
    EXPECT_EQ(U8(day), c.dayFile);
  }
}

TEST(FileInProgressNames, LetterCaseCountsWhereNamesAreCaseSensitive) {
  Text day;
  EXPECT_EQ(IsFileInProgressOf(u"BINSWEEP-20261220-7.EN-COURS", u"binsweep", day), !CaseSensitiveNames);
  EXPECT_EQ(IsFileInProgressOf(u"BINSWEEP-20261220-EN-COURS-7.LOG", u"binsweep", day), !CaseSensitiveNames);
}

TEST(FileInProgressContent, OnlyWholeLinesCount) {
  struct Case {
    const char* what;
    std::string bytes;
    Strings lines;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"mark only", Mark, {}},
      {"two lines", Mark + "un\r\ndeux\r\n", {"un", "deux"}},
      {"the last line cut short", Mark + "un\r\nde", {"un"}},
      {"cut between CR and LF", Mark + "un\r\ndeux\r", {"un"}},
      {"accents", Mark + "vidée\r\n", {"vidée"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LinesOf(c.bytes), c.lines);
  }
}

// Workers write lines as they find them, each with its place in the walk.
TEST(FileInProgressContent, LinesComeOutInTheOrderOfTheirPlaces) {
  struct Case {
    const char* what;
    std::string bytes;
    Strings lines;
  };
  const Case cases[] = {
      {"in order", Mark + "0 un\r\n1 deux\r\n", {"un", "deux"}},
      {"found out of order", Mark + "2 trois\r\n0 un\r\n1.0 deux\r\n", {"un", "deux", "trois"}},
      {"places compared as numbers", Mark + "10 b\r\n9 a\r\n", {"a", "b"}},
      {"deeper places", Mark + "1.2.1 c\r\n1.10 d\r\n1.2 b\r\n0 a\r\n", {"a", "b", "c", "d"}},
      {"a line dropped", Mark + "0 un\r\n1 deux\r\n2 trois\r\n1-\r\n", {"un", "trois"}},
      {"a drop cut short", Mark + "0 un\r\n1 deux\r\n1-", {"un", "deux"}},
      {"a blank in a line", Mark + "0 un  deux\r\n", {"un  deux"}},
      {"without places, as written", Mark + "b\r\na\r\n", {"b", "a"}},
      {"one line without its place", Mark + "1 b\r\na\r\n", {"1 b", "a"}},
      // Times never go back, as when the log's lines went out.
      {"a time raised to the line before it",
       Mark + "1 20/12/2026 09:00:03 (avertissement) b\r\n0 20/12/2026 09:00:05 a\r\n2 20/12/2026 09:00:04 c\r\n",
       {"20/12/2026 09:00:05 a", "20/12/2026 09:00:05 (avertissement) b", "20/12/2026 09:00:05 c"}},
      {"a later day, an earlier hour", Mark + "0 31/12/2026 23:59:59 a\r\n1 01/01/2027 00:00:00 b\r\n",
       {"31/12/2026 23:59:59 a", "01/01/2027 00:00:00 b"}},
      {"a line without a time", Mark + "0 20/12/2026 09:00:05 a\r\n1 b\r\n2 20/12/2026 09:00:04 c\r\n",
       {"20/12/2026 09:00:05 a", "b", "20/12/2026 09:00:05 c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LinesOf(c.bytes), c.lines);
  }
}

TEST(FileInProgressContent, ADayFileHoldsLinesOnlyAsWholeLinesInARow) {
  const std::vector<Text> lines = {u"a b", u"c"};
  struct Case {
    const char* what;
    std::string dayFile;
    bool holds;
  };
  const Case cases[] = {
      {"at the start", "a b\r\nc\r\nz\r\n", true},
      {"after other lines", "x\r\na b\r\nc\r\n", true},
      {"with a mark", "\xEF\xBB\xBFx\r\na b\r\nc\r\n", true},
      {"UTF-16", std::string("\xFF\xFE" "a\0 \0b\0\r\0\n\0c\0\r\0\n\0", 18), true},
      {"the end of another line", "xa b\r\nc\r\n", false},
      {"not in a row", "a b\r\nx\r\nc\r\n", false},
      {"only the first", "a b\r\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DayFileHolds(c.dayFile, lines), c.holds);
  }
}

TEST_F(FileInProgressTest, EveryLineIsInTheFileInProgressAtOnceAndItGoesAtTheEnd) {
  fake::AddBin("p1/$RECYCLE.BIN");
  fake::AddFile("p1/$RECYCLE.BIN/a").removeError = 5;
  fake::AddFolder("p2");  // looked at after p1's bin, by the one worker
  SetParameters({u"/REP=" + fake::TreeBase, u"/Y", u"/PARALLELE=1"});
  FileInProgressMidRun.clear();
  fake::OnStopCheck = CopyFileInProgress;
  const int code = RunSweep();
  EXPECT_EQ(code, ExitBinsInError);
  const std::string warning = Stamp + "(avertissement) Erreur en supprimant \"" + Below("p1/$RECYCLE.BIN/a") +
                              "\". Message 5";
  EXPECT_EQ(LinesOf(FileInProgressMidRun), Strings({Start(), warning}));
  EXPECT_FALSE(Exists(OwnFileInProgress()));
  EXPECT_EQ(fake::Files[DayFile()], Lines({Start(), warning, Summary(0, 1, 0)}));
  EXPECT_TRUE(fake::TakenLocks.empty());
}

TEST_F(FileInProgressTest, AFileInProgressLeftByAKilledRunIsTakenUpFirst) {
  // Under its name, and under the one of runs before it.
  for (const std::string name : {"binsweep-20261220-17.en-cours", "binsweep-20261220-en-cours-17.log"}) {
    SCOPED_TRACE(name);
    SetUp();
    const Text left = InDocuments(name);
    const std::string killedStart = "20/12/2026 03:00:02 Vider les corbeilles du répertoire \"D\"";
    const std::string killedWarning = "20/12/2026 03:00:03 (avertissement) Erreur en supprimant \"é\". x";
    fake::Files[DayFile()] = "earlier\r\n";
    fake::Files[left] = FileInProgressBytes({killedStart, killedWarning}) + "20/12/2026 03:00:04 cut sh";
    EXPECT_EQ(RunSweep(), ExitDone);
    EXPECT_EQ(fake::Files[DayFile()],
              "earlier\r\n" + Lines({killedStart, killedWarning, TakenUp(name), Start(), Summary(0, 0, 0)}));
    EXPECT_FALSE(Exists(left));
    EXPECT_TRUE(fake::TakenLocks.empty());
  }
}

TEST_F(FileInProgressTest, FilesInProgressGoToTheDayFileOfTheirOwnDate) {
  const Text yesterday = InDocuments("binsweep-20261219-17.en-cours");
  const Text otherExe = InDocuments("autre-20261219-18.en-cours");
  fake::Files[yesterday] = FileInProgressBytes({"19/12/2026 23:59:00 hier"});
  fake::Files[otherExe] = FileInProgressBytes({"19/12/2026 23:59:00 autre"});
  EXPECT_EQ(RunSweep(), ExitDone);
  EXPECT_EQ(fake::Files[InDocuments("binsweep-20261219.log")],
            Lines({"19/12/2026 23:59:00 hier", TakenUp("binsweep-20261219-17.en-cours")}));
  EXPECT_EQ(fake::Files[DayFile()], Lines({Start(), Summary(0, 0, 0)}));
  EXPECT_TRUE(Exists(otherExe));  // another executable's files in progress are its own business
}

TEST_F(FileInProgressTest, WhatALeftFileInProgressIsWorth) {
  const Text left = InDocuments("binsweep-20261220-17.en-cours");
  const Strings saved = {"20/12/2026 03:00:02 début", "20/12/2026 03:00:05 fin"};
  struct Case {
    const char* what;
    std::string inProgress;
    void (*arrange)(const Text& inProgress);
    bool kept;            // the file in progress is still there afterwards
    std::string dayFile;  // before this run's own lines
  };
  const Case cases[] = {
      // Its run is alive: nothing is taken from it.
      {"held by a live run", FileInProgressBytes(saved), [](const Text& j) { fake::HeldLocks.insert(j); }, true, "old\r\n"},
      // Its run saved its lines and was killed before removing it.
      {"already saved", FileInProgressBytes(saved), nullptr, false, "old\r\n" + Lines(saved)},
      // Its run was killed before it wrote a whole line: it did nothing.
      {"empty", Mark + "20/12/2026 03:0", nullptr, false, "old\r\n"},
      // Nowhere to write its lines to: it waits for a later run.
      {"day file unwritable", FileInProgressBytes(saved),
       [](const Text&) {
         fake::FailingWrites.insert(DayFile() + u".tmp");
         fake::FailingWrites.insert(SideLogPath(DayFile(), fake::Now, 4242));
       },
       true, "old\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    fake::Files[DayFile()] = c.dayFile;
    fake::Files[left] = c.inProgress;
    if (c.arrange) c.arrange(left);
    TakeUpLeftFilesInProgress(DayFile());
    EXPECT_EQ(Exists(left), c.kept);
    EXPECT_EQ(fake::Files[DayFile()], c.dayFile);
    if (c.kept) {
      EXPECT_EQ(fake::Files[left], c.inProgress);
    }
  }
}

// Anybody who may write in the log's folder could have put a file there.
TEST_F(FileInProgressTest, AnotherAccountsFileInProgressIsLeftWithAWarning) {
  const Text foreign = InDocuments("binsweep-20261220-17.en-cours");
  const Text own = InDocuments("binsweep-20261220-en-cours-18.log");
  const std::string forged = FileInProgressBytes({"20/12/2026 03:00:02 " + U8(FilledMessage(Message::Summary, {}))});
  fake::Files[foreign] = forged;
  fake::ForeignFiles.insert(foreign);
  fake::Files[own] = FileInProgressBytes({"20/12/2026 03:00:02 du compte"});
  EXPECT_EQ(RunSweep(), ExitDone);
  const std::string warning = Stamp + "(avertissement) Le fichier en cours \"binsweep-20261220-17.en-cours\" n'a pas "
                              "été repris : il n'appartient ni à ce compte ni aux administrateurs";
  EXPECT_EQ(fake::Files[DayFile()], Lines({"20/12/2026 03:00:02 du compte", TakenUp("binsweep-20261220-en-cours-18.log"),
                                           Start(), warning, Summary(0, 0, 0)}));
  EXPECT_EQ(fake::Files[foreign], forged);
  EXPECT_FALSE(Exists(own));
}

TEST_F(FileInProgressTest, ALogFolderOthersMayWriteInIsWarnedOfOncePerRun) {
  fake::FoldersOpenToOthers.insert(fake::Documents);
  for (const char* name : {"binsweep-20261220-17.en-cours", "binsweep-20261220-18.en-cours"}) {
    fake::Files[InDocuments(name)] = FileInProgressBytes({"20/12/2026 03:00:02 d'un autre"});
    fake::ForeignFiles.insert(InDocuments(name));
  }
  EXPECT_EQ(RunSweep(), ExitDone);
  const std::string open = Stamp + "(avertissement) D'autres comptes que celui-ci et les administrateurs peuvent "
                           "écrire dans le répertoire du journal \"" + U8(fake::Documents) +
                           "\" : seuls les fichiers en cours de ce compte y sont repris";
  const std::string left = Stamp + "(avertissement) Le fichier en cours \"binsweep-20261220-1";
  const std::string rest = ".en-cours\" n'a pas été repris : il n'appartient ni à ce compte ni aux administrateurs";
  EXPECT_EQ(fake::Files[DayFile()], Lines({Start(), open, left + "7" + rest, left + "8" + rest, Summary(0, 0, 0)}));
}

TEST_F(FileInProgressTest, TwoRunsNeverTakeUpTheSameFileInProgress) {
  // The first run holds the file in progress while it takes it up: the second finds it busy.
  const Text left = InDocuments("binsweep-20261220-17.en-cours");
  fake::Files[left] = FileInProgressBytes({"20/12/2026 03:00:02 x"});
  fake::TakenLocks.insert(left);
  TakeUpLeftFilesInProgress(DayFile());
  EXPECT_FALSE(Exists(DayFile()));
  EXPECT_TRUE(Exists(left));
}

TEST_F(FileInProgressTest, WithoutAFileInProgressNothingIsDeleted) {
  struct Case {
    const char* what;
    void (*arrange)();
  };
  const Case cases[] = {
      {"cannot be created", [] { fake::FailingWrites.insert(OwnFileInProgress()); }},
      {"full before its start line", [] { fake::FileInProgressRoom = 1; }},
      {"full from the start", [] { fake::FileInProgressRoom = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    fake::AddFile("p/$RECYCLE.BIN/a");
    fake::Find("p/$RECYCLE.BIN")->attributes |= AttributeHidden | AttributeSystem;
    fake::Files[DayFile()] = "old\r\n";
    c.arrange();
    EXPECT_EQ(RunSweep(), ExitFailed);
    EXPECT_EQ(U8(fake::Output), "Le fichier en cours \"" + U8(OwnFileInProgress()) +
                                    "\" n'a pas pu être créé : aucune corbeille n'a été vidée\n");
    EXPECT_TRUE(fake::Removals.empty());
    EXPECT_EQ(fake::Files.size(), 1u);
    EXPECT_EQ(fake::Files[DayFile()], "old\r\n");
  }
}

TEST_F(FileInProgressTest, AFileInProgressThatFillsUpMidRunLeavesTheSaveToDoItsWork) {
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFile("p/$RECYCLE.BIN/a").removeError = 5;
  fake::FileInProgressRoom = 2;  // its mark and start line
  EXPECT_EQ(RunSweep(), ExitBinsInError);
  EXPECT_EQ(fake::Files[DayFile()].substr(0, Lines({Start()}).size()), Lines({Start()}));
  EXPECT_FALSE(Exists(OwnFileInProgress()));
  // Nothing on the console; the bin in error is told on the error stream only.
  EXPECT_EQ(U8(fake::Output),
            "[stderr] binsweep: 1 corbeille en erreur, voir le fichier LOG \"" + U8(DayFile()) + "\"\n");
}

TEST_F(FileInProgressTest, LinesThatCannotBeSavedAnywhereAreSaidToBeLost) {
  struct Case {
    const char* what;
    int inProgressRoom;
    bool kept;
  };
  const Case cases[] = {
      {"the file in progress keeps them", -1, true},
      {"the file in progress missed some", 3, false},  // no cut-short file in progress stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    fake::AddBin("p/$RECYCLE.BIN");
    fake::AddFile("p/$RECYCLE.BIN/a").removeError = 5;
    fake::AddFile("p/$RECYCLE.BIN/b").removeError = 5;
    fake::FileInProgressRoom = c.inProgressRoom;
    fake::FailingWrites.insert(DayFile() + u".tmp");
    fake::FailingWrites.insert(SideLogPath(DayFile(), fake::Now, 4242));
    EXPECT_EQ(RunSweep(), ExitFailed);
    std::string said = "Les lignes de ce nettoyage n'ont pu être écrites ni dans \"" + U8(DayFile()) +
                       "\" ni dans un fichier à côté\n";
    if (c.kept)
      said += "Elles restent dans le fichier en cours \"" + U8(OwnFileInProgress()) + "\", que le prochain nettoyage reprendra\n";
    EXPECT_EQ(U8(fake::Output), said);
    EXPECT_EQ(Exists(OwnFileInProgress()), c.kept);
    EXPECT_FALSE(Exists(DayFile()));
    EXPECT_TRUE(fake::TakenLocks.empty());
  }
}
