#include "log/RunLog.h"

#include "UDates.h"
#include "double/TestSupport.h"
#include "text/Messages.h"

namespace {

std::vector<std::string> RawLines(const std::string& file) {
  std::size_t mark = 0;
  const LogEncoding encoding = DetectEncoding(file, mark);
  std::vector<std::string> lines;
  ForEachLogLine(std::string_view(file).substr(mark), encoding,
                 [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

std::string Le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

std::string Be(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{'\0', c};
  return out;
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(LogTimestamp, FieldsAreZeroPadded) {
  EXPECT_EQ(U8(FormatTimestamp({2024, 4, 4, 9, 5, 7})), "04/04/2024 09:05:07");
  EXPECT_EQ(U8(FormatTimestamp({2026, 12, 31, 23, 59, 58})), "31/12/2026 23:59:58");
  EXPECT_EQ(U8(FormatTimestamp({12345, 10, 10, 0, 0, 0})), "10/10/2345 00:00:00");  // last four digits
  EXPECT_EQ(U8(TwoDigits(9)), "09");
  EXPECT_EQ(U8(TwoDigits(10)), "10");
  EXPECT_EQ(U8(TwoDigits(0)), "00");
}

TEST(LogEncodingDetection, MarksCountOnlyWhenComplete) {
  struct Case {
    std::string bytes;
    LogEncoding encoding;
    std::size_t mark;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBFx", LogEncoding::Utf8, 3},
      {"\xEF\xBB\xBF", LogEncoding::Utf8, 3},
      {"\xEF\xBB", LogEncoding::Ansi, 0},  // a mark longer than the file
      {"\xFF\xFEx", LogEncoding::Utf16LE, 2},
      {"\xFE\xFF", LogEncoding::Utf16BE, 2},
      {"\xFF", LogEncoding::Ansi, 0},
      {"", LogEncoding::Ansi, 0},
      {"plain", LogEncoding::Ansi, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::size_t mark = 99;
    EXPECT_EQ(DetectEncoding(c.bytes, mark), c.encoding);
    EXPECT_EQ(mark, c.mark);
  }
}

TEST(LogLines, CutAtEveryKindOfLineEnd) {
  struct Case {
    std::string file;
    Strings lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},                 // no final line end
      {"a\rb\r", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},           // LF CR: two ends
      {"a\r\n\r\n", {"a", ""}},             // two final line ends keep one empty line
      {"\n", {""}},
      {"\xEF\xBB\xBF" "a\nb", {"a", "b"}},
      {"\xFF\xFE" + Le("a\r\nb\nc"), {Le("a"), Le("b"), Le("c")}},
      {"\xFE\xFF" + Be("a\rb\r\n"), {Be("a"), Be("b")}},
      {"\xFF\xFE" + Le("a") + std::string("\n", 1), {Le("a") + "\n"}},  // an odd last byte stays
      {"\xFF\xFE" + std::string("\x0a\x0d", 2), {std::string("\x0a\x0d", 2)}},  // U+0D0A is no line end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.file));
    EXPECT_EQ(RawLines(c.file), c.lines);
  }
}

TEST(LogFile, WrittenBackWithCrLfAfterEveryLineInItsEncoding) {
  fake::Reset();
  struct Case {
    std::string day;
    std::string expected;
  };
  const Case cases[] = {
      {"", "new\r\n"},
      {"a\nb", "a\r\nb\r\nnew\r\n"},
      {"a\r\n\r\n", "a\r\n\r\nnew\r\n"},
      {"a\rb\n\r", "a\r\nb\r\n\r\nnew\r\n"},
      {"\xEF\xBB\xBF" "\xC3\xA9\r\n", "\xEF\xBB\xBF\xC3\xA9\r\nnew\r\n"},
      {"\xFF\xFE" + Le("a\n"), "\xFF\xFE" + Le("a\r\nnew\r\n")},
      {"\xFE\xFF" + Be("a"), "\xFE\xFF" + Be("a\r\nnew\r\n")},
      {"\xFF\xFE" + Le("a") + "x", "\xFF\xFE" + Le("a") + std::string("x\0", 2) + Le("\r\nnew\r\n")},
      {"\xE9\xFF\x80\r\n", "\xE9\xFF\x80\r\nnew\r\n"},  // bytes that mean nothing are kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.day));
    EXPECT_EQ(BuildLogFile(c.day, {u"new"}), c.expected);
  }
}

TEST(LogFile, NewTextInEachEncoding) {
  fake::Reset();
  const Text line = u"é€" + Text(1, char16_t(0xDC80));
  EXPECT_EQ(BuildLogFile("", {line}), "\xE9\x80?\r\n");  // code page 1252, as Windows maps it
  EXPECT_EQ(BuildLogFile("\xEF\xBB\xBF", {line}), "\xEF\xBB\xBF\xC3\xA9\xE2\x82\xAC?\r\n");
  EXPECT_EQ(BuildLogFile("\xFF\xFE", {line}), std::string("\xFF\xFE\xE9\x00\xAC\x20?\x00\r\x00\n\x00", 12));
  EXPECT_EQ(BuildLogFile("\xFE\xFF", {line}), std::string("\xFE\xFF\x00\xE9\x20\xAC\x00?\x00\r\x00\n", 12));
  fake::AnsiPage = 65001;
  EXPECT_EQ(BuildLogFile("", {u"é"}), "\xEF\xBB\xBF\xC3\xA9\r\n");
  EXPECT_EQ(BuildLogFile("old\r\n", {u"é"}), "\xEF\xBB\xBFold\r\n\xC3\xA9\r\n");
}

class RunLogSave : public FakePlatformTest {
 protected:
  const Text path = fake::Documents + PathSeparator + u"binsweep-20261220.log";
  Text SidePath() const { return SideLogPath(path, fake::Now, 4242); }
};

TEST_F(RunLogSave, LinesCarryTheirTimestampAndMark) {
  AddLogLine(Log(), u"ordinaire", Text());
  fake::Now.second = 8;
  AddWarning(Log(), u"attention");
  const std::string mark = U8(MessageText(Message::WarningMark));
  EXPECT_EQ(LogLines(), (Strings{"20/12/2026 09:05:07 ordinaire", "20/12/2026 09:05:08" + mark + " attention"}));
}

TEST_F(RunLogSave, FirstRunCreatesTheFileAndASecondAddsToIt) {
  AddLogLine(Log(), u"un", Text());
  SaveRunLog(Log(), path);
  NewRun();
  AddLogLine(Log(), u"deux", Text());
  SaveRunLog(Log(), path);
  EXPECT_EQ(fake::Files[path], "20/12/2026 09:05:07 un\r\n20/12/2026 09:05:07 deux\r\n");
  EXPECT_TRUE(fake::TakenLocks.empty());
}

TEST_F(RunLogSave, AFileHeldForAMomentIsWaitedFor) {
  fake::Files[path] = "old\r\n";
  fake::BusyReads[path] = 3;
  fake::BusyReplaces[path] = 2;
  AddLogLine(Log(), u"new", Text());
  SaveRunLog(Log(), path);
  EXPECT_EQ(fake::Files[path], "old\r\n20/12/2026 09:05:07 new\r\n");
  EXPECT_EQ(fake::Pauses, 5);
}

TEST_F(RunLogSave, ADayFileJustUnderTheLimitIsKept) {
  fake::Files[path] = "old\r\n";
  fake::ReportedSizes[path] = LargestDayFile - 1;
  AddLogLine(Log(), u"new", Text());
  Text savedTo;
  EXPECT_EQ(SaveRunLog(Log(), path, &savedTo), SaveOutcome::DayFile);
  EXPECT_EQ(U8(savedTo), U8(path));
  EXPECT_EQ(fake::Files[path], "old\r\n20/12/2026 09:05:07 new\r\n");
  EXPECT_EQ(fake::Files.count(SidePath()), 0u);
}

// What keeps the day's file from being read or replaced.
struct DayFileObstacle {
  const char* name;
  void (*arrange)(const Text& path);
};

void PrintTo(const DayFileObstacle& obstacle, std::ostream* out) { *out << obstacle.name; }

class DayFileThatCannotBeKept : public RunLogSave, public ::testing::WithParamInterface<DayFileObstacle> {};

TEST_P(DayFileThatCannotBeKept, LeavesItAsItWasAndTheLinesGoBesideIt) {
  fake::Files[path] = "old\r\n";
  GetParam().arrange(path);
  AddLogLine(Log(), u"new", Text());
  Text savedTo;
  EXPECT_EQ(SaveRunLog(Log(), path, &savedTo), SaveOutcome::SideFile);
  EXPECT_EQ(U8(savedTo), U8(SidePath()));  // the file a failed run names on the error stream
  EXPECT_EQ(fake::Files[path], "old\r\n");
  EXPECT_EQ(fake::Files[SidePath()], "20/12/2026 09:05:07 new\r\n");
  EXPECT_EQ(U8(SidePath().substr(fake::Documents.size() + 1)), "binsweep-20261220-090507-4242.log");
  EXPECT_TRUE(fake::TakenLocks.empty());
}

const DayFileObstacle DayFileObstacles[] = {
    {"Held", [](const Text& p) { fake::BusyReads[p] = -1; }},
    {"Unreadable", [](const Text& p) { fake::FailingReads.insert(p); }},
    {"NotReplaceable", [](const Text& p) { fake::FailingWrites.insert(p + u".tmp"); }},
    {"HeldAtReplacement", [](const Text& p) { fake::BusyReplaces[p] = -1; }},
    {"LockedByAnotherRun", [](const Text& p) { fake::HeldLocks.insert(p + u".lock"); }},
    {"TooLarge", [](const Text& p) { fake::ReportedSizes[p] = LargestDayFile; }},
};

INSTANTIATE_TEST_SUITE_P(RunLogSave, DayFileThatCannotBeKept, ::testing::ValuesIn(DayFileObstacles),
                         [](const ::testing::TestParamInfo<DayFileObstacle>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(RunLogSave, AStrandedReplaceTakesTheWholeDayToTheSideFile) {
  fake::Files[path] = "old\r\n";
  fake::StrandedReplaces.insert(path);
  fake::FailingWrites.insert(path);
  AddLogLine(Log(), u"new", Text());
  EXPECT_EQ(SaveRunLog(Log(), path), SaveOutcome::SideFile);
  EXPECT_EQ(fake::Files[SidePath()], "old\r\n20/12/2026 09:05:07 new\r\n");
  EXPECT_TRUE(fake::TakenLocks.empty());
}

// The day's file is read and copied in pieces of 1 MiB: a line end, a mark
// or a UTF-16 unit across the edge of a piece must come out as BuildLogFile
// makes it of the whole file, kept as it is or mended.
TEST_F(RunLogSave, ADayFileReadInPiecesComesOutAsTheWholeFileWould) {
  const std::size_t piece = std::size_t(1) << 20;
  const auto filled = [](std::size_t size, const std::string& start, const std::string& end) {
    std::string day = start;
    while (day.size() + 5 + end.size() <= size) day += "abc\r\n";
    day.resize(size - end.size(), 'x');
    return day + end;
  };
  const std::string mark = "\xEF\xBB\xBF";
  const std::string cases[] = {
      filled(piece + 1, mark, "\r\n"),            // CR the last byte of the first piece, LF the first of the next
      filled(piece + 1, mark, "\r\r\n"),          // a lone CR there
      filled(piece + 1, mark, "y\n"),             // a lone LF first in the second piece
      filled(piece, mark, "\r"),                  // a CR that ends the file at the edge
      filled(2 * piece + 7, mark, "\r\n"),        // three pieces, in shape
      filled(piece + 3, "\xFF\xFE", std::string("\r\0\n\0", 4) + "z"),  // UTF-16 cut after an odd byte
      filled(piece + 2, "\xFF\xFE", std::string("\r\0\n\0", 4)),
      std::string("\xEF\xBB"),                    // a mark cut short
      std::string("\r\n"),                        // no mark where the code page wants none
  };
  for (const std::string& day : cases) {
    SCOPED_TRACE(testing::PrintToString(day.substr(day.size() > 8 ? day.size() - 8 : 0)) + " of " +
                 std::to_string(day.size()));
    NewRun();
    AddLogLine(Log(), u"new", Text());
    fake::Files[path] = day;
    EXPECT_EQ(SaveRunLog(Log(), path), SaveOutcome::DayFile);
    EXPECT_TRUE(fake::Files[path] == BuildLogFile(day, {u"20/12/2026 09:05:07 new"}));
  }
}
