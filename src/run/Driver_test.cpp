#include "run/Driver.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>

#include "double/TestSupport.h"
#include "log/Progress.h"
#include "text/Messages.h"

namespace {

Text Prompt(const Text& target) { return FilledMessage(Message::Question, {{u"target", target}}); }

class DriverTest : public FakePlatformTest {
 protected:
  Text LogPath() const { return fake::Documents + PathSeparator + u"binsweep-20261220.log"; }
};

// The double's log bytes as text: UTF-8, or the Latin letters 1252 shares
// with Latin-1, which is all these runs write.
Text DecodedLog(const std::string& bytes) {
  if (AnsiCodePage() == 65001) return Utf8ToText(bytes);
  Text text;
  for (const char c : bytes) text += char16_t(static_cast<unsigned char>(c));
  return text;
}

// What a listing shows on the console: each line of its log after the
// stamp and its blank, then the console's line end.
Text EchoOfLog(const std::string& log) {
  const Text text = DecodedLog(log);
  Text echo;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find(u"\r\n", at);
    echo += text.substr(at + 20, end - at - 20) + u"\n";
    at = end + 2;
  }
  return echo;
}

}  // namespace

TEST(Answers, Normalisation) {
  struct Case {
    std::string line, answer;
  };
  const Case cases[] = {
      {"Y", "Y"},          {"y", "Y"},      {"  y \t", "Y"},   {"yes", "Y"},
      {"Yes please", "Y"}, {"n", "N"},      {"non", "N"},      {"No", "N"},
      {"oui", ""},         {"", ""},        {"?", ""},         {"   ", ""},
      {"\x01y\x02", "Y"},  {"\xC3\xBF", ""}, {"ny", "N"},      {std::string("\0Y", 2), "Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    EXPECT_EQ(U8(NormaliseAnswer(T(c.line))), c.answer);
  }
}

TEST(Failures, KindIsAReadableClassName) {
  EXPECT_EQ(ExceptionKind(std::bad_alloc()), "std::bad_alloc");
  EXPECT_EQ(ExceptionKind(std::runtime_error("x")), "std::runtime_error");
}

TEST_F(DriverTest, TheQuestionIsAskedUntilTheAnswerIsYOrN) {
  Run().settings.targetFolder = u"T";
  fake::Input = {u"oui", u"", u"?", u" y "};
  EXPECT_EQ(AskConfirmation(Run().settings), Answer::Yes);
  EXPECT_EQ(U8(fake::Output), U8(Prompt(u"T") + Prompt(u"T") + Prompt(u"T") + Prompt(u"T")));
  fake::Output.clear();
  fake::Input = {u"non"};
  EXPECT_EQ(AskConfirmation(Run().settings), Answer::No);
  EXPECT_EQ(U8(fake::Output), U8(Prompt(u"T")));
}

TEST_F(DriverTest, TheEndOfInputIsNoAnswer) {
  Run().settings.targetFolder = u"T";
  fake::Input = {u"maybe"};
  EXPECT_EQ(AskConfirmation(Run().settings), Answer::NoAnswer);
  EXPECT_EQ(U8(fake::Output), U8(Prompt(u"T") + Prompt(u"T")));
}

TEST_F(DriverTest, AConfirmedRunLogsItsStartAndSummary) {
  SetParameters({u"/REP=" + fake::TreeBase});
  fake::Input = {u"Y"};
  fake::Files[LogPath()] = "earlier\r\n";
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFile("p/$RECYCLE.BIN/a");
  const BinTally counted{1, 0, 0, 1};  // what this run will count
  const Text summary = u"20/12/2026 09:05:07 " + BuildSummary(counted);
  EXPECT_EQ(RunSweep(), 0);
  const Text start = u"20/12/2026 09:05:07 " + FilledMessage(Message::RunStart, {{u"target", fake::TreeBase}});
  // The double's code page is 1252: é is one byte.
  EXPECT_EQ(fake::Files[LogPath()], "earlier\r\n" + EncodeAnsi(start) + "\r\n" + EncodeAnsi(summary) + "\r\n");
  EXPECT_TRUE(Log().lines.empty());
}

TEST_F(DriverTest, AShareTargetIsSweptWholeAndLoggedInItsOrdinaryForm) {
  if (!WindowsPaths) GTEST_SKIP() << "shares are Windows paths";
  fake::TreeBase = u"\\\\serveur\\partage";
  SetParameters({u"/REP=\\\\serveur\\partage", u"/Y"});
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFile("p/$RECYCLE.BIN/a").removeError = ErrorSharingViolation;
  fake::AddFile("p/$RECYCLE.BIN/b");
  EXPECT_EQ(RunSweep(), ExitBinsInError);
  EXPECT_EQ(fake::Removals, (std::vector<Text>{u"file p/$RECYCLE.BIN/b"}));
  const std::string expected =
      "20/12/2026 09:05:07 Vider les corbeilles du répertoire \"\\\\serveur\\partage\"\r\n"
      "20/12/2026 09:05:07 (avertissement) Erreur en supprimant "
      "\"\\\\serveur\\partage\\p\\$RECYCLE.BIN\\a\". Message 32\r\n"
      "20/12/2026 09:05:07 0 corbeille vidée ; 0 corbeille déjà vide ; 1 corbeille en erreur. ; "
      "1 fichier supprimé\r\n";
  EXPECT_EQ(fake::Files[LogPath()], EncodeAnsi(T(expected)));
}

TEST_F(DriverTest, NoTouchesTheLogNeither) {
  SetParameters({u"REP=" + fake::TreeBase});
  fake::Files[LogPath()] = "earlier";
  for (const auto& input : {std::deque<Text>{u"n"}, std::deque<Text>{}}) {
    SCOPED_TRACE(input.empty() ? "end of input" : "n");
    fake::Input = input;
    EXPECT_EQ(RunSweep(), input.empty() ? ExitNothingDone : ExitDone);
    EXPECT_EQ(fake::Files.size(), 1u);
    EXPECT_EQ(fake::Files[LogPath()], "earlier");
  }
}

TEST_F(DriverTest, ExitCodes) {
  struct Case {
    const char* what;
    void (*arrange)();
    int code;
  };
  const auto target = [] { return u"/REP=" + fake::TreeBase; };
  static Text (*const Target)() = target;
  const Case cases[] = {
      {"usage", [] { SetParameters({u"/?"}); }, ExitDone},
      {"Help", [] { SetParameters({u"Help"}); }, ExitDone},
      {"no parameter", [] { SetParameters({}); }, ExitDone},
      {"no target", [] { SetParameters({u"Y"}); }, ExitNothingDone},
      {"an empty target", [] { SetParameters({u"/REP=", u"Y"}); }, ExitNothingDone},
      {"a bad value", [] { SetParameters({Target(), u"Y", u"/PARALLELE=0"}); }, ExitNothingDone},
      {"an unknown parameter", [] { SetParameters({Target(), u"Y", u"/LIST"}); }, ExitNothingDone},
      {"a positional word", [] { SetParameters({Target(), u"Y", fake::TreeBase}); }, ExitNothingDone},
      {"answer N", [] { SetParameters({Target()}), fake::Input = {u"n"}; }, ExitDone},
      {"end of input at the question", [] { SetParameters({Target()}); }, ExitNothingDone},
      {"list only, no question", [] { SetParameters({Target(), u"/L"}); }, ExitDone},
      {"no Documents", [] { SetParameters({Target(), u"Y"}), fake::Documents.clear(); }, ExitFailed},
      {"a clean run", [] { SetParameters({Target(), u"Y"}), fake::AddFile("p/$RECYCLE.BIN/a"),
                           fake::Find("p/$RECYCLE.BIN")->attributes |= AttributeHidden | AttributeSystem; },
       ExitDone},
      {"warnings outside bins only", [] { SetParameters({Target(), u"Y"}), fake::AddFolder("p").openError = 5; },
       ExitDone},
      {"a bin in error", [] { SetParameters({Target(), u"Y"}), fake::AddBin("p/$RECYCLE.BIN"),
                              fake::AddFile("p/$RECYCLE.BIN/a").removeError = 32; },
       ExitBinsInError},
      {"a bin that cannot be opened", [] { SetParameters({Target(), u"Y"}),
                                           fake::AddBin("p/$RECYCLE.BIN").openError = 5; },
       ExitBinsInError},
      {"a missing target", [] { SetParameters({Target() + u"x", u"Y"}); }, ExitTargetUnreadable},
      {"a target that is a file", [] { SetParameters({Target(), u"Y"}), fake::Tree->openError = 267; },
       ExitTargetUnreadable},
      {"an unreadable target", [] { SetParameters({Target(), u"Y"}), fake::Tree->listError = 5; },
       ExitTargetUnreadable},
      {"stopped", [] { SetParameters({Target(), u"Y"}), fake::AddFolder("p"), fake::StopAfterChecks = 0; },
       ExitStopped},
      {"a file in progress that cannot be made", [] { SetParameters({Target(), u"Y"}), fake::FileInProgressRoom = 0; },
       ExitFailed},
      {"a log saved nowhere", [] {
         SetParameters({Target(), u"Y"});
         fake::FailingWrites.insert(fake::Documents + PathSeparator + u"binsweep-20261220.log.tmp");
         fake::FailingWrites.insert(fake::Documents + PathSeparator + u"binsweep-20261220-090507-4242.log");
       },
       ExitFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.arrange();
    EXPECT_EQ(RunSweep(), c.code);
  }
  // Runs that end before the question is answered leave no file behind.
  SetUp();
  SetParameters({u"REP=x", u"Y"});
  fake::Documents.clear();
  EXPECT_EQ(RunSweep(), ExitFailed);
  EXPECT_TRUE(fake::Files.empty());
}

namespace {

Text ErrorStreamLine(Message report, std::initializer_list<TextField> fields) {
  return u"[stderr] " + FilledMessage(Message::ErrorStreamReport, {{u"report", FilledMessage(report, fields)}}) +
         u"\n";
}

}  // namespace

// A failed run says so on the error stream as well, naming the file that
// holds its lines; a run that did not fail writes nothing there.
TEST_F(DriverTest, AFailedRunNamesItsLogOnTheErrorStream) {
  const Text side = fake::Documents + PathSeparator + u"binsweep-20261220-090507-4242.log";
  struct Case {
    const char* what;
    void (*arrange)();
    int code;
    Text stderrLine;
  };
  const Case cases[] = {
      {"one bin in error", [] { fake::AddBin("p/$RECYCLE.BIN"), fake::AddFile("p/$RECYCLE.BIN/a").removeError = 32; },
       ExitBinsInError, ErrorStreamLine(Message::BinsInErrorReport, {{u"n", u"1"}, {u"s", u""}, {u"path", LogPath()}})},
      {"two bins in error, the log in a side file",
       [] {
         for (const char* bin : {"p/$RECYCLE.BIN", "q/$RECYCLE.BIN"}) {
           fake::AddBin(bin);
           fake::AddFile(std::string(bin) + "/a").removeError = 5;
         }
         fake::FailingWrites.insert(fake::Documents + PathSeparator + u"binsweep-20261220.log.tmp");
       },
       ExitBinsInError, ErrorStreamLine(Message::BinsInErrorReport, {{u"n", u"2"}, {u"s", u"s"}, {u"path", side}})},
      {"a bin in error, listing only", [] {
         SetParameters({u"/REP=" + fake::TreeBase, u"/L"});
         fake::AddBin("p/$RECYCLE.BIN"), fake::AddFolder("p/$RECYCLE.BIN/S").openError = 5; },
       ExitBinsInError, ErrorStreamLine(Message::BinsInErrorReport, {{u"n", u"1"}, {u"s", u""}, {u"path", LogPath()}})},
      {"an unreadable target", [] { fake::Tree->listError = 5; }, ExitTargetUnreadable,
       ErrorStreamLine(Message::TargetUnreadableReport, {{u"target", fake::TreeBase}, {u"path", LogPath()}})},
      {"a clean run", [] { fake::AddBin("p/$RECYCLE.BIN"), fake::AddFile("p/$RECYCLE.BIN/a"); }, ExitDone, u""},
      {"stopped", [] { fake::AddBin("p/$RECYCLE.BIN"), fake::StopAfterChecks = 0; }, ExitStopped, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    SetParameters({u"/REP=" + fake::TreeBase, u"/Y"});
    c.arrange();
    EXPECT_EQ(RunSweep(), c.code);
    // A listing shows its lines first.
    const Text echo = Run().settings.listOnly ? EchoOfLog(fake::Files[LogPath()]) : Text();
    EXPECT_EQ(U8(fake::Output), U8(echo + c.stderrLine));
  }
}

// Pupils' folders refused for their numbers may hold bins nobody emptied:
// with no bin in error, the run still fails, and says how many were refused.
TEST_F(DriverTest, FoldersRefusedForTheirNumbersFailTheRun) {
  if (!ListingShowsHiddenAndSystem) GTEST_SKIP() << "Linux listings give no numbers to compare";
  SetParameters({u"/REP=" + fake::TreeBase, u"/Y"});
  fake::AddBin("p/$RECYCLE.BIN"), fake::AddFile("p/$RECYCLE.BIN/a");
  for (const char* pupil : {"q", "r"}) {
    fake::Node& folder = fake::AddFolder(pupil);
    folder.listingNumbered = true;
    folder.listingNumber = NarrowFileId(folder.id + 1000);
  }
  EXPECT_EQ(RunSweep(), ExitBinsInError);
  EXPECT_EQ(U8(fake::Output),
            U8(ErrorStreamLine(Message::FoldersRefusedReport, {{u"n", u"2"}, {u"s", u"s"}, {u"path", LogPath()}})));
}

TEST_F(DriverTest, AListOnlyRunAsksNothing) {
  SetParameters({u"/REP=" + fake::TreeBase, u"/L"});
  fake::Input = {u"n"};
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFile("p/$RECYCLE.BIN/a");
  EXPECT_EQ(RunSweep(), ExitDone);
  // No question; the log's lines, without their stamps.
  EXPECT_EQ(U8(fake::Output), U8(EchoOfLog(fake::Files[LogPath()])));
  EXPECT_EQ(fake::Output.find(Prompt(fake::TreeBase)), Text::npos);
  EXPECT_EQ(fake::Input.size(), 1u);
  EXPECT_NE(fake::Find("p/$RECYCLE.BIN/a"), nullptr);
  EXPECT_NE(fake::Files[LogPath()].find(EncodeAnsi(BuildListSummary(Tally()))), std::string::npos);
}

// A mistake in the parameters shows the usage and does nothing else: no
// question, no bin touched, no file written.
TEST_F(DriverTest, AMistakeDoesNothing) {
  for (const Text mistake : {u"--dry-run", u"-L", u"/LIST", u"/AGE:30", u"-AGE=30", u"/AGE", u"/REP"}) {
    SCOPED_TRACE(U8(mistake));
    SetUp();
    SetParameters({u"/REP=" + fake::TreeBase, mistake});
    fake::Input = {u"", u"Y"};
    fake::AddBin("p/$RECYCLE.BIN");
    fake::AddFile("p/$RECYCLE.BIN/a");
    EXPECT_EQ(RunSweep(), ExitNothingDone);
    EXPECT_EQ(U8(fake::Output).substr(0, 13), "Utilisation :");
    EXPECT_EQ(fake::Input.size(), 1u);  // the usage's Enter, and no answer taken
    EXPECT_TRUE(fake::Removals.empty());
    EXPECT_TRUE(fake::Files.empty());
  }
}

// With one worker the stop comes after a known number of looks at it; with
// several, each bin's count must still tell what became of it.
TEST_F(DriverTest, AStopEndsTheSweepAfterTheEntryInHand) {
  // Three bins of two files each; every removal and every folder is an entry.
  const auto arrange = [](const Text& workers) {
    SetParameters({u"/REP=" + fake::TreeBase, u"Y", u"/PARALLELE=" + workers});
    for (const char* pupil : {"p1", "p2", "p3"}) {
      const std::string bin = std::string(pupil) + "/$RECYCLE.BIN";
      fake::AddBin(bin);
      fake::AddFile(bin + "/a");
      fake::AddFile(bin + "/b");
    }
  };
  arrange(u"1");
  EXPECT_EQ(RunSweep(), ExitDone);
  const int checks = fake::StopChecks;
  const std::string stopped =
      U8(u"20/12/2026 09:05:07" + MessageText(Message::WarningMark) + u" " + MessageText(Message::RunStopped));
  // Several workers meet the stop in an order of their own: a few rounds.
  for (const Text workers : {u"1", u"8", u"8", u"8", u"8", u"8"}) {
    for (int allowed = 0; allowed < checks; ++allowed) {
      SCOPED_TRACE(U8(workers) + " workers, stop after " + std::to_string(allowed) + " checks");
      SetUp();
      arrange(workers);
      fake::StopAfterChecks = allowed;
      const int code = RunSweep();
      const std::size_t removed = fake::Removals.size();
      if (workers == u"1") {
        EXPECT_EQ(code, ExitStopped);
        // Nothing is removed once the stop is seen, and every file removed is counted.
        EXPECT_LE(int(removed), allowed);
      } else if (code == ExitDone) {
        continue;  // the workers were through before that many looks
      }
      EXPECT_EQ(code, ExitStopped);
      // A bin whose purge was cut short is neither emptied nor in error; one
      // emptied before the stop is emptied.
      int emptied = 0;
      for (const char* pupil : {"p1", "p2", "p3"})
        if (fake::Find(std::string(pupil) + "/$RECYCLE.BIN")->children.empty()) ++emptied;
      const std::string summary = "20/12/2026 09:05:07 " + std::to_string(emptied) + " corbeille" +
                                  (emptied > 1 ? "s" : "") + " vidée" + (emptied > 1 ? "s" : "") +
                                  " ; 0 corbeille déjà vide ; 0 corbeille en erreur. ; " + std::to_string(removed) +
                                  " fichier" + (removed > 1 ? "s" : "") + " supprimé" + (removed > 1 ? "s" : "");
      const std::string day = fake::Files[LogPath()];
      std::vector<std::string> lines;
      for (std::size_t at = 0; at < day.size();) {
        const std::size_t end = day.find("\r\n", at);
        lines.push_back(day.substr(at, end - at));
        at = end + 2;
      }
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[1], EncodeAnsi(T(stopped)));
      EXPECT_EQ(lines[2], EncodeAnsi(T(summary)));
      EXPECT_EQ(fake::OpenFolders, 0);
    }
  }
}

TEST_F(DriverTest, AStopBeforeTheFirstEntryStillLeavesTheWholeAccount) {
  SetParameters({u"/REP=" + fake::TreeBase});
  fake::Input = {u"Y"};
  fake::StopAfterChecks = 0;
  fake::AddFile("p/$RECYCLE.BIN/a");
  fake::Find("p/$RECYCLE.BIN")->attributes |= AttributeHidden | AttributeSystem;
  EXPECT_EQ(RunSweep(), ExitStopped);
  EXPECT_TRUE(fake::WatchingForStop);
  EXPECT_TRUE(fake::Removals.empty());
  const std::string day = fake::Files[LogPath()];
  EXPECT_NE(day.find(EncodeAnsi(u"avant sa fin, à la demande du système ou de l'utilisateur\r\n20/12/2026 09:05:07 "
                                u"0 corbeille vidée ; 0 corbeille déjà vide ; 0 corbeille en erreur. ; "
                                u"0 fichier supprimé\r\n")),
            std::string::npos)
      << day;
}

TEST_F(DriverTest, ANameCannotMakeUpLogLines) {
  SetParameters({u"/REP=" + fake::TreeBase, u"Y"});
  fake::AddBin("p/$RECYCLE.BIN");
  const std::string forged = "x\r\n20.12.2026 03:06:55 9 corbeilles vidées\t\x7Fy";
  fake::AddFile("p/$RECYCLE.BIN/" + forged).removeError = 5;
  EXPECT_EQ(RunSweep(), ExitBinsInError);
  const std::string day = fake::Files[LogPath()];
  const std::string warning = "20/12/2026 09:05:07 (avertissement) Erreur en supprimant \"" +
                              Below("p/$RECYCLE.BIN/") +
                              "x<0D><0A>20.12.2026 03:06:55 9 corbeilles vidées<09><7F>y\". Message 5";
  EXPECT_NE(day.find("\r\n" + EncodeAnsi(T(warning)) + "\r\n"), std::string::npos) << day;
  EXPECT_EQ(std::count(day.begin(), day.end(), '\n'), 3);
  EXPECT_EQ(std::count(day.begin(), day.end(), '\r'), 3);
}

TEST_F(DriverTest, ATargetWithControlCharactersShowsThemInTheQuestionAndTheLog) {
  SetParameters({u"/REP=a\nb"});
  fake::Input = {u"Y"};
  EXPECT_EQ(RunSweep(), ExitTargetUnreadable);
  EXPECT_EQ(U8(fake::Output), "Vider les corbeilles situées à l'interieur du répertoire \"a<0A>b\" ? Y/N "
                              "[stderr] binsweep: le répertoire \"a<0A>b\" n'a pas pu être lu, aucune corbeille "
                              "n'a été vidée, voir le fichier LOG \"" + U8(LogPath()) + "\"\n");
  EXPECT_NE(fake::Files[LogPath()].find(EncodeAnsi(u"Vider les corbeilles du répertoire \"a<0A>b\"\r\n")),
            std::string::npos);
}

TEST_F(DriverTest, AFailureIsReportedOnOneLineAndLeavesTheLogAsItWas) {
  SetParameters({u"REP=x"});
  fake::Files[LogPath()] = "earlier";
  fake::ReadFails = true;
  char* argv[] = {nullptr};
  EXPECT_EQ(RunProgram(0, argv), 1);
  const Text report = FilledMessage(Message::FailureReport,
                                    {{u"kind", u"std::runtime_error"},
                                     {u"reason", u"Erreur de lecture sur l'entrée standard : test"}});
  EXPECT_EQ(U8(fake::Output), U8(Prompt(u"x") + report + u"\n"));
  EXPECT_EQ(fake::Files[LogPath()], "earlier");
}

TEST_F(DriverTest, AConsoleNobodyCanAnswerIsAnEndedInput) {
  // A scheduled task with nobody logged on: its console is seen by no one.
  fake::NobodyAnswers = true;
  fake::Input = {u"Y"};
  SetParameters({u"/REP=" + fake::TreeBase});
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFile("p/$RECYCLE.BIN/a");
  EXPECT_EQ(RunSweep(), ExitNothingDone);
  EXPECT_TRUE(fake::Files.empty());
  EXPECT_NE(fake::Find("p/$RECYCLE.BIN/a"), nullptr);
  fake::Output.clear();
  SetParameters({});
  EXPECT_EQ(RunSweep(), 0);
  EXPECT_EQ(U8(fake::Output).substr(0, 13), "Utilisation :");
  EXPECT_EQ(fake::Input.size(), 1u);  // nothing typed ahead is taken either
}

TEST(StartLines, WhatTheRunDoesAndItsAgeLimit) {
  struct Case {
    bool listOnly;
    int ageDays;
    Text expected;
  };
  const Text sweep = FilledMessage(Message::RunStart, {{u"target", u"T"}});
  const Text list = FilledMessage(Message::RunStartListOnly, {{u"target", u"T"}});
  auto aged = [](const Text& start, const char16_t* n, const Text& s) {
    return FilledMessage(Message::RunStartAgeLimit, {{u"start", start}, {u"n", n}, {u"s", s}});
  };
  const Case cases[] = {
      {false, 0, sweep},
      {true, 0, list},
      {false, 1, aged(sweep, u"1", u"")},
      {false, 30, aged(sweep, u"30", MessageText(Message::PluralMark))},
      {true, 7, aged(list, u"7", MessageText(Message::PluralMark))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::make_pair(c.listOnly, c.ageDays)));
    RunSettings settings;
    settings.targetFolder = u"T";
    settings.listOnly = c.listOnly;
    settings.ageDays = c.ageDays;
    EXPECT_EQ(U8(StartLine(settings)), U8(c.expected));
  }
}

TEST_F(DriverTest, AListOnlyRunLogsItsBinsAndTheConditionalSummaryInTheJournalFolder) {
  const Text journal = WindowsPaths ? u"E:\\Journaux" : u"/var/log/binsweep";
  fake::OtherFolders.insert(journal);
  fake::Documents.clear();
  SetParameters({u"/REP=" + fake::TreeBase, u"/Y", u"/L", u"/JOURNAL=" + journal});
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFileWith("p/$RECYCLE.BIN/a", "abc");
  EXPECT_EQ(RunSweep(), 0);
  EXPECT_TRUE(fake::Removals.empty());
  const std::string log = fake::Files[journal + PathSeparator + u"binsweep-20261220.log"];
  const BinTally counted{1, 0, 0, 1};
  const Text stamp = u"20/12/2026 09:05:07 ";
  const Text binPath = fake::TreeBase + PathSeparator + u"p" + PathSeparator + u"$RECYCLE.BIN";
  const Text bin = FilledMessage(Message::BinToEmpty, {{u"path", binPath},
                                                       {u"files", u"1 fichier"},
                                                       {u"folders", u"0 dossier"},
                                                       {u"bytes", u"3 octets"}});
  const Text item =
      FilledMessage(Message::ListedFile, {{u"path", binPath + PathSeparator + u"a"}, {u"bytes", u"3 octets"}});
  EXPECT_EQ(log, EncodeAnsi(stamp + FilledMessage(Message::RunStartListOnly, {{u"target", fake::TreeBase}}) +
                            u"\r\n" + stamp + item + u"\r\n" + stamp + bin + u"\r\n" + stamp + BuildListSummary(counted) +
                            u"\r\n"));
  EXPECT_EQ(U8(fake::Output), U8(EchoOfLog(log)));
}

namespace {

// The rows a console `columns` wide shows once `output` is written, their
// trailing blanks left out: a character written in the last column sends the
// cursor to the start of the next row, as the Windows console does, and CR
// goes back to the start of the cursor's row. 0 columns: a row never ends.
std::vector<std::string> RowsShown(const Text& output, std::size_t columns) {
  std::vector<Text> rows(1);
  std::size_t column = 0;
  for (const char16_t c : output) {
    if (c == u'\r') {
      column = 0;
      continue;
    }
    if (c == u'\n') {
      rows.emplace_back();
      column = 0;
      continue;
    }
    Text& row = rows.back();
    if (column < row.size())
      row[column] = c;
    else
      row += c;
    if (++column == columns) {
      rows.emplace_back();
      column = 0;
    }
  }
  std::vector<std::string> shown;
  for (Text& row : rows) {
    while (!row.empty() && row.back() == u' ') row.pop_back();
    shown.push_back(U8(row));
  }
  return shown;
}

// What a console shows of `output` on its last line: each CR goes back to
// the line's start, and what follows is written over what was there.
std::string LastLineShown(const Text& output) { return RowsShown(output, 0).back(); }

}  // namespace

TEST_F(DriverTest, TheStatusLineShowsOnAConsoleByTheClockAndIsErasedAtTheEnd) {
  SetParameters({u"/REP=" + fake::TreeBase, u"/Y"});
  fake::AddBin("p/$RECYCLE.BIN");
  for (int i = 0; i < 6; ++i) fake::AddFile("p/$RECYCLE.BIN/f" + std::to_string(i));
  fake::Interactive = true;
  fake::ClockStep = ProgressIntervalMilliseconds / 2;  // each reading of the clock
  EXPECT_EQ(RunSweep(), 0);
  const Text first = FilledMessage(Message::Progress, {{u"bins", u"0"}, {u"files", u"0"}, {u"folders", u"0"}});
  EXPECT_EQ(fake::Output.find(u"\r" + first), 0u) << U8(fake::Output);
  // Drawn again while the bin's files go, with the counts of that moment.
  int redrawn = 0;
  for (int files = 1; files <= 6; ++files)
    redrawn += fake::Output.find(u"\r" + FilledMessage(Message::Progress, {{u"bins", u"1"},
                                                                           {u"files", DecimalText(files)},
                                                                           {u"folders", u"1"}})) != Text::npos;
  EXPECT_GE(redrawn, 2) << U8(fake::Output);
  EXPECT_EQ(fake::Output.find(u'\n'), Text::npos);
  EXPECT_EQ(LastLineShown(fake::Output), "");
  EXPECT_EQ(fake::Output.back(), u'\r');
}

namespace {

// Each drawing of the status line: what follows each CR.
std::vector<Text> Drawings(const Text& output) {
  std::vector<Text> drawings;
  for (std::size_t at = output.find(u'\r'); at != Text::npos;) {
    const std::size_t next = output.find(u'\r', at + 1);
    drawings.push_back(output.substr(at + 1, next == Text::npos ? Text::npos : next - at - 1));
    at = next;
  }
  return drawings;
}

struct ConsoleWidth {
  const char* name;
  std::size_t columns;  // as the system tells it; 0: not known
  std::size_t room;     // the most a drawing may take; 0: the whole line
};

const ConsoleWidth ConsoleWidths[] = {{"Narrow", 40, 39}, {"Wide", 200, 0}, {"NotKnown", 0, 0}};

class StatusLineWidth : public DriverTest, public ::testing::WithParamInterface<ConsoleWidth> {};

}  // namespace

TEST_P(StatusLineWidth, FitsTheConsoleAndLeavesNothingBehind) {
  for (const bool listOnly : {false, true}) {
    SCOPED_TRACE(listOnly ? "list-only" : "sweep");
    fake::Output.clear();
    SetParameters({u"/REP=" + fake::TreeBase, u"/Y", listOnly ? u"/L" : u"/PARALLELE=1"});
    fake::AddBin("p/$RECYCLE.BIN");
    for (int i = 0; i < 6; ++i) fake::AddFile("p/$RECYCLE.BIN/f" + std::to_string(i));
    fake::Interactive = true;
    fake::Columns = GetParam().columns;
    fake::ClockStep = ProgressIntervalMilliseconds / 2;
    EXPECT_EQ(RunSweep(), 0);
    const Text whole = FilledMessage(listOnly ? Message::ProgressListOnly : Message::Progress,
                                     {{u"bins", u"0"}, {u"files", u"0"}, {u"folders", u"0"}});
    ASSERT_GT(whole.size(), 39u) << "a line that a narrow console must cut";
    const std::size_t room = GetParam().room == 0 ? Text::npos : GetParam().room;
    if (listOnly) {
      // The listing's lines, each printed with the status line erased and
      // drawn again below it: the screen then shows the lines alone.
      const Text echo = EchoOfLog(fake::Files[LogPath()]);
      EXPECT_NE(fake::Output.find(u"\r" + whole.substr(0, room)), Text::npos) << U8(fake::Output);
      EXPECT_GE(std::count(fake::Output.begin(), fake::Output.end(), u'\r'), 8) << U8(fake::Output);
      EXPECT_EQ(RowsShown(fake::Output, GetParam().columns), RowsShown(echo, GetParam().columns));
      fake::Reset();
      continue;
    }
    ASSERT_EQ(fake::Output.back(), u'\r') << "the cursor is left at the start of the line";
    const std::vector<Text> drawings = Drawings(fake::Output.substr(0, fake::Output.size() - 1));
    ASSERT_GE(drawings.size(), 4u) << U8(fake::Output);
    EXPECT_EQ(drawings.front(), whole.substr(0, room));
    for (const Text& drawing : drawings) EXPECT_LE(drawing.size(), GetParam().room == 0 ? whole.size() + 9 : room);
    // The last two: the line as it was last drawn, then blanks over exactly that.
    const Text& last = drawings[drawings.size() - 2];
    EXPECT_EQ(drawings.back(), Text(last.size(), u' ')) << U8(fake::Output);
    for (const std::string& row : RowsShown(fake::Output, GetParam().columns)) EXPECT_EQ(row, "");
    fake::Reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Driver, StatusLineWidth, ::testing::ValuesIn(ConsoleWidths),
                         [](const ::testing::TestParamInfo<ConsoleWidth>& info) { return std::string(info.param.name); });

TEST_F(DriverTest, NoStatusLineWhenOutputIsRedirected) {
  SetParameters({u"/REP=" + fake::TreeBase, u"/Y", u"/L"});
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFile("p/$RECYCLE.BIN/f");
  fake::ClockStep = ProgressIntervalMilliseconds;
  EXPECT_EQ(RunSweep(), 0);
  // A listing's lines, and nothing of a status line.
  EXPECT_EQ(U8(fake::Output), U8(EchoOfLog(fake::Files[LogPath()])));
  EXPECT_EQ(fake::Output.find(u'\r'), Text::npos);
}

// ---- The end of a run whose console fails -----------------------------------

namespace {

// The day's file as lines, without their line ends.
std::vector<std::string> DayLines(const std::string& day) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < day.size();) {
    const std::size_t end = day.find("\r\n", at);
    lines.push_back(day.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

bool FileInProgressLeft() {
  for (const auto& file : fake::Files)
    if (file.first.find(u".en-cours") != Text::npos) return true;
  return false;
}

struct EndMode {
  const char* name;
  std::vector<Text> options;
};

const EndMode EndModes[] = {{"Sweep", {u"/Y"}},
                            {"ListOnly", {u"/L"}},
                            {"AgeLimit", {u"/Y", u"/AGE=1"}},
                            {"EightWorkers", {u"/Y", u"/PARALLELE=8"}},
                            {"ListOnlyEightWorkers", {u"/L", u"/PARALLELE=8"}}};

class ClosedConsole : public DriverTest, public ::testing::WithParamInterface<EndMode> {
 protected:
  // Three bins of two files, the status line drawn at every look at the clock.
  void Arrange() {
    std::vector<Text> parameters = {u"/REP=" + fake::TreeBase};
    for (const Text& option : GetParam().options) parameters.push_back(option);
    SetParameters(parameters);
    for (const char* pupil : {"p1", "p2", "p3"}) {
      const std::string bin = std::string(pupil) + "/$RECYCLE.BIN";
      fake::AddBin(bin);
      fake::AddFile(bin + "/a");
      fake::AddFile(bin + "/b");
    }
    fake::Interactive = true;
    fake::ClockStep = ProgressIntervalMilliseconds;
  }
  // The stop and the closing of the console come together, as the system
  // sends a closed console's event (or a terminal's hang-up).
  static void CloseWithTheStop() {
    const std::lock_guard<std::recursive_mutex> locked(fake::StateLock);
    if (fake::StopChecks >= fake::StopAfterChecks) fake::WritesFail = true;
  }
};

}  // namespace

// The console refuses every write from the stop on: the run still saves
// its whole account, leaves no file in progress, and ends as stopped, whatever the
// moment of the stop.
TEST_P(ClosedConsole, AStopStillSavesTheWholeLogAndEndsAsStopped) {
  for (const int stopAfter : {0, 1, 4, 9}) {
    SCOPED_TRACE("stop after " + std::to_string(stopAfter) + " checks");
    SetUp();
    Arrange();
    fake::StopAfterChecks = stopAfter;
    fake::OnStopCheck = CloseWithTheStop;
    int code = -1;
    EXPECT_NO_THROW(code = RunSweep());
    if (code == ExitDone) continue;  // eight workers may be through before that many looks
    EXPECT_EQ(code, ExitStopped);
    const std::vector<std::string> lines = DayLines(fake::Files[LogPath()]);
    ASSERT_GE(lines.size(), 3u);
    const SweepMode& mode = Run().walk.mode;
    const Text summary = mode.listOnly ? BuildListSummary(Tally(), mode.byAge) : BuildSummary(Tally(), mode.byAge);
    EXPECT_EQ(lines[lines.size() - 2], EncodeAnsi(u"20/12/2026 09:05:07" + MessageText(Message::WarningMark) + u" " +
                                                  MessageText(Message::RunStopped)));
    EXPECT_EQ(lines.back(), EncodeAnsi(u"20/12/2026 09:05:07 " + summary));
    EXPECT_FALSE(FileInProgressLeft());
  }
}

// A run that was not stopped and whose console failed on the way: its log
// is saved whole first, and only then is the failure reported.
TEST_P(ClosedConsole, AFinishedRunSavesItsLogBeforeTheConsolesFailureIsReported) {
  Arrange();
  fake::OnStopCheck = [] {
    const std::lock_guard<std::recursive_mutex> locked(fake::StateLock);
    if (fake::StopChecks >= 2) fake::WritesFail = true;
  };
  EXPECT_THROW(RunSweep(), std::runtime_error);
  const std::vector<std::string> lines = DayLines(fake::Files[LogPath()]);
  ASSERT_GE(lines.size(), 2u);
  const SweepMode& mode = Run().walk.mode;
  const Text summary = mode.listOnly ? BuildListSummary(Tally(), mode.byAge) : BuildSummary(Tally(), mode.byAge);
  EXPECT_EQ(lines.back(), EncodeAnsi(u"20/12/2026 09:05:07 " + summary));
  EXPECT_FALSE(FileInProgressLeft());
}

INSTANTIATE_TEST_SUITE_P(Driver, ClosedConsole, ::testing::ValuesIn(EndModes),
                         [](const ::testing::TestParamInfo<EndMode>& info) { return std::string(info.param.name); });

namespace {

// Whether the day's file was saved at each write to the console after the
// sweep met the stop.
std::vector<bool> SavedAtWrite;

void NoteWriteAfterTheStop() {
  const std::lock_guard<std::recursive_mutex> locked(fake::StateLock);
  if (fake::StopChecks == 0) return;
  SavedAtWrite.push_back(fake::LogClosedNoticed &&
                         fake::Files.count(fake::Documents + PathSeparator + u"binsweep-20261220.log") != 0);
}

}  // namespace

// At the end of a stopped run the log is saved before the console is touched:
// the status line's erasing, and a listing's last lines, come after the save
// and after the platform is told of it.
TEST_F(DriverTest, AStoppedRunSavesItsLogBeforeItTouchesTheConsole) {
  for (const Text mode : {u"/Y", u"/L"}) {
    SCOPED_TRACE(U8(mode));
    SetUp();
    SavedAtWrite.clear();
    SetParameters({u"/REP=" + fake::TreeBase, mode});
    fake::AddBin("p/$RECYCLE.BIN");
    fake::AddFile("p/$RECYCLE.BIN/a");
    fake::Interactive = true;
    fake::StopAfterChecks = 0;
    fake::BeforeConsoleWrite = NoteWriteAfterTheStop;
    EXPECT_EQ(RunSweep(), ExitStopped);
    ASSERT_FALSE(SavedAtWrite.empty());
    EXPECT_EQ(std::count(SavedAtWrite.begin(), SavedAtWrite.end(), false), 0);
    // A stop that holds the process for the account is let go once the log
    // is saved and the file in progress gone, not before.
    EXPECT_EQ(fake::FilesWhenLogClosed.count(LogPath()), 1u);
    for (const Text& file : fake::FilesWhenLogClosed) EXPECT_EQ(file.find(u".en-cours"), Text::npos) << U8(file);
    // All of it shown once saved: the listing's last lines, then the line erased.
    if (mode == u"/L") {
      EXPECT_NE(fake::Output.find(MessageText(Message::RunStopped)), Text::npos);
    }
    EXPECT_EQ(LastLineShown(fake::Output), "");
  }
}
