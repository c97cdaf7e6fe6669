#include "run/Options.h"

#include <iterator>

#include "double/TestSupport.h"
#include "text/Messages.h"

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  for (const Text& word : SplitCommandLine(T(line))) words.push_back(U8(word));
  return words;
}

// The usage as the console shows it for the double's executable: its lines,
// the last one left open for the operator's Enter.
Text ShownUsage() {
  const std::vector<Text> lines = UsageLines(WindowsPaths ? u"binsweep.exe" : u"binsweep");
  Text shown;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) shown += lines[i] + u"\n";
  return shown + lines.back();
}

Text ParsedTarget(const std::vector<Text>& parameters) {
  RunSettings settings;
  EXPECT_EQ(ParseParameters(parameters, settings), ParseResult::Proceed);
  return settings.targetFolder;
}

using Strings = std::vector<std::string>;

constexpr ParseResult Go = ParseResult::Proceed;
constexpr ParseResult Asked = ParseResult::UsageAsked;
constexpr ParseResult Wrong = ParseResult::Mistaken;

// ParseParameters over parameters given in UTF-8.
ParseResult Parse(const Strings& parameters, RunSettings& settings) {
  std::vector<Text> texts;
  for (const std::string& p : parameters) texts.push_back(T(p));
  return ParseParameters(texts, settings);
}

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
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    EXPECT_EQ(Words(c.line), c.words);
  }
}

TEST(Options, Table) {
  struct Case {
    Strings parameters;
    ParseResult result;
    std::string target;
    bool confirm;
  };
  const std::string sep(1, char(PathSeparator));
  const Case cases[] = {
      {{}, Asked, "", true},                                           // no parameter: a double-click
      {{""}, Asked, "", true},                                         // an empty one is none
      {{"/REP=D:" + sep + "Data" + sep, "/y"}, Go, "D:" + sep + "Data", false},
      {{"rep=   D:\\Data   "}, Go, "D:\\Data", true},
      {{"", "REP=x", ""}, Go, "x", true},
      {{"REP=D:\\Data", "/?"}, Asked, "", true},
      {{"REP=D:\\Data", "/help"}, Asked, "", true},
      {{"HELP", "REP=x"}, Asked, "", true},
      {{"/YES", "/N", "REP=x", "yes", "n"}, Go, "x", true},            // YES and N stay ignored
      {{"Y", "REP=x"}, Go, "x", false},
      {{"REP=a", "REP=b"}, Go, "b", true},                             // a later REP= wins
      {{"/REP=x" + sep + sep}, Go, "x" + sep, true},                    // one separator dropped, once
      {{"/rEp=x"}, Go, "x", true},
      {{"?"}, Asked, "", true},
      // Mistakes: no target while other parameters were given, words that are
      // no option, an option's name without its value.
      {{"REP="}, Wrong, "", true},
      {{"/REP=\t "}, Wrong, "", true},
      {{"/Y"}, Wrong, "", true},
      {{"/YES", "/N"}, Wrong, "", true},
      {{"REP=x", "Yy"}, Wrong, "", true},
      {{"REP=x", "//Y"}, Wrong, "", true},
      {{"REP=x", "/"}, Wrong, "", true},
      {{"/?x"}, Wrong, "", true},
      {{"/REP=D:\\a", "D:\\b"}, Wrong, "", true},                      // a positional word
      {{"/REP=", "x"}, Wrong, "", true},                               // REP= split by a blank
      {{"/REP", "x"}, Wrong, "", true},
      {{"/REP=x", "/REP"}, Wrong, "", true},
      {{"/REP=x", "--dry-run", "/?"}, Wrong, "", true},                // the first that decides
      {{"/?", "--dry-run"}, Asked, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.parameters));
    RunSettings options;
    EXPECT_EQ(Parse(c.parameters, options), c.result);
    if (c.result == Go) {
      EXPECT_EQ(U8(options.targetFolder), c.target);
      EXPECT_EQ(options.confirm, c.confirm);
    }
  }
}

TEST(Options, TrailingSeparatorOfARoot) {
  if (WindowsPaths) {
    EXPECT_EQ(ParsedTarget({u"/REP=C:\\"}), u"C:");
  } else {
    EXPECT_EQ(ParsedTarget({u"/REP=/"}), u"/");
    EXPECT_EQ(ParsedTarget({u"/REP=/srv/"}), u"/srv");
    EXPECT_EQ(ParsedTarget({u"/REP=D:\\"}), u"D:\\");
  }
}

TEST(Options, ListOnlyAgeAndJournal) {
  struct Case {
    Strings parameters;
    ParseResult result;
    bool listOnly;
    int ageDays;
    std::string journal;
  };
  const Case cases[] = {
      {{"/REP=x"}, Go, false, 0, ""},
      {{"/REP=x", "/L"}, Go, true, 0, ""},
      {{"REP=x", "l"}, Go, true, 0, ""},
      {{"/REP=x", "/AGE=30"}, Go, false, 30, ""},
      {{"/REP=x", "/age=1", "/L"}, Go, true, 1, ""},
      {{"/REP=x", "/AGE=7", "/AGE=2"}, Go, false, 2, ""},                 // a later one wins
      {{"/REP=x", "/AGE=007"}, Go, false, 7, ""},
      {{"/REP=x", "/AGE=2147483647"}, Go, false, 2147483647, ""},
      {{"/REP=x", "/AGE=0"}, Wrong, false, 0, ""},
      {{"/REP=x", "/AGE=x"}, Wrong, false, 0, ""},
      {{"/REP=x", "/AGE="}, Wrong, false, 0, ""},
      {{"/REP=x", "/AGE=-3"}, Wrong, false, 0, ""},
      {{"/REP=x", "/AGE=1.5"}, Wrong, false, 0, ""},
      {{"/REP=x", "/AGE=3j"}, Wrong, false, 0, ""},
      {{"/REP=x", "/AGE=2147483648"}, Wrong, false, 0, ""},
      {{"/REP=x", "/AGE"}, Wrong, false, 0, ""},                           // the option without its value
      {{"/REP=x", "/JOURNAL=C:\\Journaux"}, Go, false, 0, "C:\\Journaux"},
      {{"/REP=x", "journal=  /var/log/binsweep "}, Go, false, 0, "/var/log/binsweep"},
      {{"/REP=x", "/JOURNAL="}, Wrong, false, 0, ""},
      {{"/REP=x", "/JOURNAL= 	"}, Wrong, false, 0, ""},
      {{"/REP=x", "/journal"}, Wrong, false, 0, ""},
      {{"/AGE=0", "/?"}, Wrong, false, 0, ""},
      // Misspellings of the options that hold deletions back: each would
      // otherwise let the run delete everything.
      {{"/REP=x", "--dry-run"}, Wrong, false, 0, ""},
      {{"/REP=x", "/dry-run"}, Wrong, false, 0, ""},
      {{"/REP=x", "-L"}, Wrong, false, 0, ""},
      {{"/REP=x", "/LIST"}, Wrong, false, 0, ""},
      {{"/REP=x", "/LL"}, Wrong, false, 0, ""},
      {{"/REP=x", "/AGE:30"}, Wrong, false, 0, ""},
      {{"/REP=x", "/AGE", "30"}, Wrong, false, 0, ""},                     // split in two words
      {{"/REP=x", "-AGE=30"}, Wrong, false, 0, ""},
      {{"/REP=x", "/AGE=30", "/L", "30"}, Wrong, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.parameters));
    RunSettings options;
    EXPECT_EQ(Parse(c.parameters, options), c.result);
    if (c.result == Go) {
      EXPECT_EQ(options.listOnly, c.listOnly);
      EXPECT_EQ(options.ageDays, c.ageDays);
      EXPECT_EQ(U8(options.journalFolder), c.journal);
    }
  }
}

TEST(Options, ParallelWorkers) {
  struct Case {
    Strings parameters;
    ParseResult result;
    int workers;
  };
  const Case cases[] = {
      {{"/REP=x"}, Go, 0},                                   // not given: the default applies
      {{"/REP=x", "/PARALLELE=1"}, Go, 1},
      {{"/REP=x", "parallele=8"}, Go, 8},
      {{"/REP=x", "/Parallele=256"}, Go, 256},
      {{"/REP=x", "/PARALLELE=007"}, Go, 7},                 // leading zeros, as /AGE= takes them
      {{"/REP=x", "/PARALLELE=0000000000000000000016"}, Go, 16},
      {{"/REP=x", "/PARALLELE= 4 "}, Go, 4},                 // blanks around, as a quoted option has
      {{"/REP=x", "/PARALLELE=4", "/PARALLELE=2"}, Go, 2},   // a later one wins
      {{"/REP=x", "/PARALLELE=0"}, Wrong, 0},
      {{"/REP=x", "/PARALLELE=000"}, Wrong, 0},
      {{"/REP=x", "/PARALLELE=257"}, Wrong, 0},
      {{"/REP=x", "/PARALLELE=4294967297"}, Wrong, 0},           // 2^32 + 1: no wrap to 1
      {{"/REP=x", "/PARALLELE=99999999999999999999999"}, Wrong, 0},
      {{"/REP=x", "/PARALLELE=-1"}, Wrong, 0},
      {{"/REP=x", "/PARALLELE=+4"}, Wrong, 0},
      {{"/REP=x", "/PARALLELE="}, Wrong, 0},
      {{"/REP=x", "/PARALLELE=  "}, Wrong, 0},
      {{"/REP=x", "/PARALLELE=x"}, Wrong, 0},
      {{"/REP=x", "/PARALLELE=1.5"}, Wrong, 0},
      {{"/REP=x", "/PARALLELE=4 8"}, Wrong, 0},                  // blanks inside
      {{"/REP=x", "/PARALLELE=0x10"}, Wrong, 0},
      {{"/REP=x", "/PARALLELE=\xEF\xBC\x94"}, Wrong, 0},          // a full-width digit four
      {{"/REP=x", "/PARALLELE=8", "/PARALLELE=0"}, Wrong, 0},    // a bad later one is not passed over
      {{"/REP=x", "/PARALLELE"}, Wrong, 0},                  // the option without its value
      {{"/REP=x", "/PARALLEL=4"}, Wrong, 0},                // not the option
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.parameters));
    RunSettings options;
    EXPECT_EQ(Parse(c.parameters, options), c.result);
    if (c.result == Go) {
      EXPECT_EQ(options.workers, c.workers);
    }
  }
}

TEST(Options, WorkerCount) {
  struct Case {
    int given;
    std::uint32_t processors;
    int workers;
  };
  const Case cases[] = {
      {0, 1, 4},      // at least 4
      {0, 2, 4},
      {0, 3, 6},      // twice the processors
      {0, 15, 30},
      {0, 128, 256},
      {0, 129, 256},  // at most MostWorkers
      {0, 4294967295u, 256},
      {0, 0, 4},      // a count the system did not give still yields workers
      {1, 64, 1},     // the option's value, whatever the processors
      {256, 1, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.given) + " given, " + std::to_string(c.processors) + " processors");
    RunSettings settings;
    settings.workers = c.given;
    EXPECT_EQ(WorkerCount(settings, c.processors), c.workers);
  }
}

TEST(Usage, LinesNamingTheExecutableWhereTheTextDoes) {
  const std::vector<Text> lines = UsageLines(u"Sweep.exe");
  ASSERT_EQ(lines.size(), std::size(UsageText));
  // The options come after the lines that tell where the log is; Enter stays last.
  EXPECT_EQ(UsageText[7], Message::UsageWhereTheLogIs);
  EXPECT_EQ(UsageText[lines.size() - 1], Message::UsagePressEnter);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    const Text written = MessageText(UsageText[i]);
    const std::size_t mark = written.find(u"{exe}");
    const Text expected =
        mark == Text::npos ? written : written.substr(0, mark) + u"Sweep.exe" + written.substr(mark + 5);
    EXPECT_EQ(U8(lines[i]), U8(expected));
  }
}

TEST(Usage, ParallelLineNamesTheLargestValueTaken) {
  const Text line = MessageText(Message::UsageParallelOption);
  EXPECT_NE(line.find(u"/PARALLELE=N"), Text::npos);
  EXPECT_NE(line.find(u"1 à " + DecimalText(MostWorkers)), Text::npos) << U8(line);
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    EXPECT_EQ(U8(LogPathFor(u"Docs", T(c.exe), c.date)), "Docs" + sep + c.name);
  }
}

using CommandLineRun = FakePlatformTest;

TEST_F(CommandLineRun, TargetAndLogPath) {
  SetParameters({u"/REP= " + fake::TreeBase + PathSeparator, u"/Y"});
  EXPECT_EQ(ParseCommandLine(Run().settings), ParseOutcome::Proceed);
  EXPECT_EQ(Run().settings.targetFolder, fake::TreeBase);
  EXPECT_FALSE(Run().settings.confirm);
  EXPECT_EQ(Run().settings.logPath, fake::Documents + PathSeparator + u"binsweep-20261220.log");
  EXPECT_EQ(fake::Output, u"");
}

TEST_F(CommandLineRun, UsageWaitsForOneLine) {
  SetParameters({u"/REP=x", u"/?", u"/Y"});
  fake::Input = {u"first", u"second"};
  EXPECT_EQ(ParseCommandLine(Run().settings), ParseOutcome::UsageAsked);
  EXPECT_EQ(U8(fake::Output), U8(ShownUsage()));
  EXPECT_EQ(fake::Input.size(), 1u);
  EXPECT_TRUE(Run().settings.targetFolder.empty());
}

TEST_F(CommandLineRun, NoTargetShowsTheUsageEvenAtTheEndOfInput) {
  SetParameters({u"/REP=  "});
  EXPECT_EQ(ParseCommandLine(Run().settings), ParseOutcome::UsageForMistake);
  EXPECT_EQ(U8(fake::Output), U8(ShownUsage()));
}

TEST_F(CommandLineRun, NoDocumentsFolder) {
  SetParameters({u"/REP=x"});
  fake::Documents.clear();
  EXPECT_EQ(ParseCommandLine(Run().settings), ParseOutcome::NoDocumentsFolder);
  EXPECT_EQ(U8(fake::Output), U8(MessageText(Message::NoDocumentsFolder) + u"\n"));
}

// Without Documents the log goes to the system's log folder (the Linux
// package's /var/log/binsweep); a /JOURNAL= folder that is not there never does.
TEST_F(CommandLineRun, SystemLogFolderTakesTheLogOnlyWithoutDocuments) {
  const Text systemLogs = WindowsPaths ? u"C:\\Journaux" : u"/var/log/binsweep";
  const Text absent = WindowsPaths ? u"E:\\Absent" : u"/var/log/absent";
  const Text documentsLog = fake::Documents + PathSeparator + u"binsweep-20261220.log";
  const Text systemLog = systemLogs + PathSeparator + u"binsweep-20261220.log";
  const Text noJournal = FilledMessage(Message::NoJournalFolder, {{u"folder", absent}}) + u"\n";
  struct Case {
    const char* name;
    bool documents, system;
    Text journal, logPath, output;
  } cases[] = {
      {"documents first", true, true, u"", documentsLog, u""},
      {"system folder without documents", false, true, u"", systemLog, u""},
      {"neither", false, false, u"", u"", MessageText(Message::NoDocumentsFolder) + u"\n"},
      {"absent journal folder", false, true, absent, u"", noJournal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    if (!c.documents) fake::Documents.clear();
    if (c.system) fake::SystemLogs = systemLogs;
    Run().settings = RunSettings{};
    SetParameters(c.journal.empty() ? std::vector<Text>{u"/REP=x", u"/Y"}
                                    : std::vector<Text>{u"/REP=x", u"/Y", u"/JOURNAL=" + c.journal});
    EXPECT_EQ(ParseCommandLine(Run().settings), c.logPath.empty() ? ParseOutcome::NoDocumentsFolder : ParseOutcome::Proceed);
    EXPECT_EQ(U8(Run().settings.logPath), U8(c.logPath));
    EXPECT_EQ(U8(fake::Output), U8(c.output));
  }
}

TEST_F(CommandLineRun, BadValueOrUnknownParameterShowsTheUsage) {
  for (const Text mistake : {u"/AGE=0", u"--dry-run", u"/AGE:30"}) {
    SCOPED_TRACE(U8(mistake));
    SetUp();
    SetParameters({u"/REP=x", mistake, u"/Y"});
    fake::Input = {u""};
    EXPECT_EQ(ParseCommandLine(Run().settings), ParseOutcome::UsageForMistake);
    EXPECT_EQ(U8(fake::Output), U8(ShownUsage()));
    EXPECT_TRUE(Run().settings.targetFolder.empty());
    EXPECT_TRUE(Run().settings.confirm);
  }
}

TEST_F(CommandLineRun, JournalFolderTakesTheLogWithoutDocuments) {
  const Text journal = WindowsPaths ? u"E:\\Journaux" : u"/var/log/binsweep";
  fake::OtherFolders.insert(journal);
  fake::Documents.clear();
  SetParameters({u"/REP=x", u"/JOURNAL=" + journal});
  EXPECT_EQ(ParseCommandLine(Run().settings), ParseOutcome::Proceed);
  EXPECT_EQ(Run().settings.logPath, journal + PathSeparator + u"binsweep-20261220.log");
  EXPECT_EQ(fake::Output, u"");
}

TEST_F(CommandLineRun, JournalFolderThatIsNotThere) {
  const Text journal = WindowsPaths ? u"E:\\Absent" : u"/var/log/absent";
  SetParameters({u"/REP=x", u"/JOURNAL=" + journal});
  EXPECT_EQ(ParseCommandLine(Run().settings), ParseOutcome::NoDocumentsFolder);
  EXPECT_EQ(U8(fake::Output), U8(FilledMessage(Message::NoJournalFolder, {{u"folder", journal}}) + u"\n"));
  EXPECT_TRUE(Run().settings.logPath.empty());
}
