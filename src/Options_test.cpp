#include "Options.h"

#include "TestSupport.h"

namespace {

// Takes and gives UTF-8, so that the table can hold plain byte strings and a failed comparison
// prints readable words.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  for (const Text& word : SplitCommandLine(T(line))) words.push_back(U8(word));
  return words;
}

// A refused parse is reported but does not stop the test: the target read so far is still
// returned, then with its trailing separator, which is dropped only after the last parameter.
Text ParsedTarget(const std::vector<Text>& parameters) {
  RunSettings settings;
  EXPECT_TRUE(ParseParameters(parameters, settings));
  return settings.targetFolder;
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(CommandLineSplit, Table) {
  struct Case {
    std::string line;
    Strings words;
  };
  const Case cases[] = {
      {"prog", {"prog"}},
      {"prog a  b\tc", {"prog", "a", "b", "c"}},
      {"prog\x01" "a\x1f" "b", {"prog", "a", "b"}},                   // control characters separate
      {"prog a\xC2\xA0" "b", {"prog", "a\xC2\xA0" "b"}},               // a no-break space does not
      {"prog \"/REP=E:\\R\xC3\xA9p avec espaces\" /Y", {"prog", "/REP=E:\\R\xC3\xA9p avec espaces", "/Y"}},
      {"prog /REP=\"D:\\a b\"\\c", {"prog", "/REP=D:\\a b\\c"}},        // quotes in the middle
      {"prog x\"y z\"w", {"prog", "xy zw"}},
      {"prog \"unbalanced rest", {"prog", "unbalanced rest"}},          // to the end of the line
      {"prog \"\" a", {"prog", "a"}},                                   // an empty pair gives nothing
      {"prog \"\"\"\" a", {"prog", "a"}},
      {"prog \"\"a", {"prog", "a"}},
      {"prog a\"\"", {"prog", "a"}},
      {"prog a \"", {"prog", "a"}},                                     // a quote last gives nothing
      {"prog a \"\"", {"prog", "a"}},
      {"prog \" \"", {"prog", " "}},                                    // quoted blanks are kept
      {"prog C:\\dir\\\" x", {"prog", "C:\\dir\\ x"}},                  // no backslash escapes
      {"\"C:\\Program Files\\binsweep.exe\" /Y", {"C:\\Program Files\\binsweep.exe", "/Y"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Words(c.line), c.words) << c.line;
}

TEST(Options, Table) {
  struct Case {
    Strings parameters;
    bool usage;
    std::string target;
    bool confirm;
  };
  const std::string sep(1, char(PathSeparator));
  const Case cases[] = {
      {{}, false, "", true},
      {{"/REP=D:" + sep + "Data" + sep, "/y"}, false, "D:" + sep + "Data", false},
      {{"rep=   D:\\Data   "}, false, "D:\\Data", true},
      {{"REP=D:\\Data", "/?"}, true, "", true},
      {{"REP=D:\\Data", "/help"}, true, "", true},
      {{"HELP", "REP=x"}, true, "", true},
      {{"/YES", "/N", "REP=x", "Yy", "//Y"}, false, "x", true},         // only Y or y itself
      {{"Y", "REP=x"}, false, "x", false},
      {{"REP=a", "REP=b"}, false, "b", true},                          // a later REP= wins
      {{"REP="}, false, "", true},
      {{"/REP=\t "}, false, "", true},
      {{"/REP=x" + sep + sep}, false, "x" + sep, true},                 // one separator dropped, once
      {{"/rEp=x"}, false, "x", true},
      {{"/?x"}, false, "", true},
      {{"?"}, true, "", true},
  };
  for (const Case& c : cases) {
    std::vector<Text> parameters;
    for (const std::string& p : c.parameters) parameters.push_back(T(p));
    RunSettings options;
    EXPECT_EQ(!ParseParameters(parameters, options), c.usage);
    if (!c.usage) {
      EXPECT_EQ(U8(options.targetFolder), c.target);
      EXPECT_EQ(options.confirm, c.confirm);
    }
  }
}

// On Windows `C:\` loses its separator like any other target. Elsewhere a lone `/` must stay,
// since dropping it would leave an empty target, which counts as none given.
TEST(Options, TrailingSeparatorOfARoot) {
  if (WindowsPaths) {
    EXPECT_EQ(ParsedTarget({u"/REP=C:\\"}), u"C:");
  } else {
    EXPECT_EQ(ParsedTarget({u"/REP=/"}), u"/");
    EXPECT_EQ(ParsedTarget({u"/REP=/srv/"}), u"/srv");
    // The backslash is not the path separator on this side, so it is an ordinary last character
    // and stays.
    EXPECT_EQ(ParsedTarget({u"/REP=D:\\"}), u"D:\\");
  }
}

TEST(Usage, NineLines) {
  const std::vector<Text> lines = UsageLines(u"Sweep.exe");
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(U8(lines[0]), "Utilisation :");
  EXPECT_EQ(U8(lines[1]), "Sweep.exe /REP=(indiquez le répertoire)");
  EXPECT_EQ(U8(lines[2]), "Vous pouvez également ajouter /Y pour ne pas avoir besoin de confirmer");
  EXPECT_EQ(U8(lines[3]), "Exemples :");
  EXPECT_EQ(U8(lines[4]), "Sweep.exe /REP=D:\\ZOLT\\PERSO\\ELEVES /Y");
  EXPECT_EQ(U8(lines[5]), "Sweep.exe \"/REP=E:\\Répertoire avec espaces\" /Y");
  EXPECT_EQ(U8(lines[6]), "Le symbole / est facultatif.");
  EXPECT_EQ(U8(lines[7]), "Voir ensuite le fichier log qui se trouve dans votre dossier Documents");
  EXPECT_EQ(U8(lines[8]), "Tapez \"Entrée\" pour terminer");
}

TEST(LogPath, NameAndDate) {
  struct Case {
    std::string exe;
    LocalTime date;
    std::string name;
  };
  const Case cases[] = {
      {"Sweep.exe", {2024, 4, 4, 0, 0, 0}, "Sweep-20240404.log"},
      {"binsweep", {2026, 12, 20, 0, 0, 0}, "binsweep-20261220.log"},   // no extension: kept whole
      {"a.b.exe", {2026, 10, 9, 0, 0, 0}, "a.b-20261009.log"},
      {"tool.x", {999, 1, 31, 0, 0, 0}, "tool.x-9990131.log"},          // the year is not padded
      {".exe", {2026, 1, 1, 0, 0, 0}, "-20260101.log"},
  };
  const std::string sep(1, char(PathSeparator));
  for (const Case& c : cases)
    EXPECT_EQ(U8(LogPathFor(u"Docs", T(c.exe), c.date)), "Docs" + sep + c.name);
}

using CommandLineRun = FakePlatformTest;

// The blank after `REP=` and the separator at the end both go, leaving the bare folder.
TEST_F(CommandLineRun, TargetAndLogPath) {
  SetParameters({u"/REP= " + fake::TreeBase + PathSeparator, u"/Y"});
  EXPECT_EQ(ParseCommandLine(), ParseOutcome::Proceed);
  EXPECT_EQ(Settings.targetFolder, fake::TreeBase);
  EXPECT_FALSE(Settings.confirm);
  EXPECT_EQ(Settings.logPath, fake::Documents + PathSeparator + u"binsweep-20261220.log");
  EXPECT_EQ(fake::Output, u"");
}

TEST_F(CommandLineRun, UsageWaitsForOneLine) {
  SetParameters({u"/REP=x", u"/?", u"/Y"});
  fake::Input = {u"first", u"second"};
  EXPECT_EQ(ParseCommandLine(), ParseOutcome::UsageShown);
  const Text exe = WindowsPaths ? u"binsweep.exe" : u"binsweep";
  EXPECT_EQ(fake::Output.substr(0, 14 + exe.size() + 1), u"Utilisation :\n" + exe + u" ");
  EXPECT_EQ(U8(fake::Output.substr(fake::Output.size() - 29)), "\nTapez \"Entrée\" pour terminer");
  EXPECT_EQ(fake::Input.size(), 1u);
  EXPECT_TRUE(Settings.targetFolder.empty());
}

TEST_F(CommandLineRun, NoTargetShowsTheUsageEvenAtTheEndOfInput) {
  SetParameters({u"/REP=  "});
  EXPECT_EQ(ParseCommandLine(), ParseOutcome::UsageShown);
  EXPECT_NE(fake::Output.find(u"Utilisation :"), Text::npos);
}

TEST_F(CommandLineRun, NoDocumentsFolder) {
  SetParameters({u"/REP=x"});
  fake::Documents.clear();
  EXPECT_EQ(ParseCommandLine(), ParseOutcome::NoDocumentsFolder);
  EXPECT_EQ(U8(fake::Output), "Le répertoire Documents pour enregistrer le fichier LOG n'a pas été trouvé\n");
}
