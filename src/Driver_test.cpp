#include "Driver.h"

#include <new>

#include "TestSupport.h"

namespace {

using Strings = std::vector<std::string>;

const std::string Prompt = "Vider les corbeilles situées à l'interieur du répertoire \"T\" ? Y/N ";

class DriverTest : public FakePlatformTest {
 protected:
  Text LogPath() const { return fake::Documents + PathSeparator + u"binsweep-20261220.log"; }
};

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
  for (const Case& c : cases) EXPECT_EQ(U8(NormaliseAnswer(T(c.line))), c.answer) << c.line;
}

TEST(Failures, KindIsAReadableClassName) {
  EXPECT_EQ(ExceptionKind(std::bad_alloc()), "std::bad_alloc");
  EXPECT_EQ(ExceptionKind(std::runtime_error("x")), "std::runtime_error");
}

TEST_F(DriverTest, TheQuestionIsAskedUntilTheAnswerIsYOrN) {
  Settings.targetFolder = u"T";
  fake::Input = {u"oui", u"", u"?", u" y "};
  EXPECT_TRUE(AskConfirmation());
  std::string four;
  for (int i = 0; i < 4; ++i) four += Prompt;
  EXPECT_EQ(U8(fake::Output), four);
  fake::Output.clear();
  fake::Input = {u"non"};
  EXPECT_FALSE(AskConfirmation());
  EXPECT_EQ(U8(fake::Output), Prompt);
}

TEST_F(DriverTest, TheEndOfInputCountsAsNo) {
  Settings.targetFolder = u"T";
  fake::Input = {u"maybe"};
  EXPECT_FALSE(AskConfirmation());
  EXPECT_EQ(U8(fake::Output), Prompt + Prompt);
}

TEST_F(DriverTest, AConfirmedRunLogsItsStartAndSummary) {
  SetParameters({u"/REP=" + fake::TreeBase});
  fake::Input = {u"Y"};
  fake::Files[LogPath()] = "earlier\r\n";
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFile("p/$RECYCLE.BIN/a");
  EXPECT_EQ(RunSweep(), 0);
  const std::string start = "20/12/2026 09:05:07 Vider les corbeilles du répertoire \"" + U8(fake::TreeBase) + "\"";
  const std::string summary = "20/12/2026 09:05:07 1 corbeille vidée ; 0 corbeille déjà vide ; "
                              "0 corbeille en erreur. ; 1 fichier supprimé";
  // The double's code page is 1252: é is one byte.
  EXPECT_EQ(fake::Files[LogPath()], "earlier\r\n" + EncodeAnsi(T(start)) + "\r\n" + EncodeAnsi(T(summary)) + "\r\n");
  EXPECT_TRUE(Log.lines.empty());
}

TEST_F(DriverTest, AShareTargetIsSweptWholeAndLoggedInItsOrdinaryForm) {
  if (!WindowsPaths) GTEST_SKIP() << "shares are Windows paths";
  fake::TreeBase = u"\\\\serveur\\partage";
  SetParameters({u"/REP=\\\\serveur\\partage", u"/Y"});
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFile("p/$RECYCLE.BIN/a").removeError = ErrorSharingViolation;
  fake::AddFile("p/$RECYCLE.BIN/b");
  EXPECT_EQ(RunSweep(), 0);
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
    fake::Input = input;
    EXPECT_EQ(RunSweep(), 0);
    EXPECT_EQ(fake::Files.size(), 1u);
    EXPECT_EQ(fake::Files[LogPath()], "earlier");
  }
}

TEST_F(DriverTest, ExitCodes) {
  SetParameters({u"/?"});
  EXPECT_EQ(RunSweep(), 0);
  SetParameters({u"REP=x", u"Y"});
  fake::Documents.clear();
  EXPECT_EQ(RunSweep(), 1);
  EXPECT_TRUE(fake::Files.empty());
}

TEST_F(DriverTest, AFailureIsReportedOnOneLineAndLeavesTheLogAsItWas) {
  SetParameters({u"REP=x"});
  fake::Files[LogPath()] = "earlier";
  fake::ReadFails = true;
  char* argv[] = {nullptr};
  EXPECT_EQ(RunProgram(0, argv), 1);
  EXPECT_EQ(U8(fake::Output.substr(fake::Output.rfind(u"Y/N ") + 4)),
            "std::runtime_error: Erreur de lecture sur l'entrée standard : test\n");
  EXPECT_EQ(fake::Files[LogPath()], "earlier");
}
