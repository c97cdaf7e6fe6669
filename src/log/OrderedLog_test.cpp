#include "log/OrderedLog.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "double/TestSupport.h"
#include "log/InProgress.h"
#include "text/Messages.h"

namespace {

using Strings = std::vector<std::string>;

// Lines of a kind that a bin bounds at a thousand, as a listing's items are:
// the order's cases reach the bound in a few lines.
constexpr LineKind Counted = LineKind::Item;

// Sections written in an order of their own, as workers do, from one thread:
// what goes out must not depend on that order.
class OrderedLogTest : public FakePlatformTest {
 protected:
  void SetUp() override {
    FakePlatformTest::SetUp();
    inProgress = fake::Documents + PathSeparator + u"binsweep-20261220-4242.en-cours";
    ASSERT_TRUE(StartFileInProgress(Log().inProgress, fake::Documents + PathSeparator + u"binsweep-20261220.log"));
  }
  void TearDown() override {
    WriteTo(Log(), nullptr);
    EndFileInProgress(Log().inProgress, true);
    FakePlatformTest::TearDown();
  }
  void Line(LogSection* section, const std::string& text) {
    WriteTo(Log(), section);
    PlaceLine(Log(), T(text));
    WriteTo(Log(), nullptr);
  }
  Strings Out() {
    Strings lines;
    for (const Text& line : Log().lines) lines.push_back(U8(line));
    return lines;
  }
  Strings LinesInProgress() const {
    Strings lines;
    for (const Text& line : FileInProgressLines(fake::Files[inProgress])) lines.push_back(U8(line));
    return lines;
  }
  // A warning of the same size as the others, under the bounds.
  void Warning(LogSection* section, int n) {
    WriteTo(Log(), section);
    if (MayWarn(Log(), 100, Counted)) PlaceBoundedWarning(Log(), T("w" + std::to_string(n)), 100, Counted);
    WriteTo(Log(), nullptr);
  }
  // Lines written to the file in progress, dropped ones included: what it takes on disk.
  std::size_t LinesWritten() const {
    std::size_t lines = 0;
    const std::string& bytes = fake::Files[inProgress];
    for (std::size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2)) {
      const std::size_t start = bytes.rfind("\r\n", at == 0 ? 0 : at - 1);
      const std::string record = bytes.substr(start == std::string::npos ? 0 : start + 2, at - start - 2);
      if (record.empty() || record.back() != '-') ++lines;
    }
    return lines;
  }
  void Warnings(LogSection* section, const std::string& prefix, int count) {
    for (int n = 0; n < count; ++n) {
      WriteTo(Log(), section);
      if (MayWarn(Log(), 100, Counted)) PlaceBoundedWarning(Log(), T(prefix + std::to_string(n)), 100, Counted);
      WriteTo(Log(), nullptr);
    }
  }
  Text inProgress;
};

TEST_F(OrderedLogTest, LinesGoOutInTheirPlacesWhateverOrderTheyCameIn) {
  Line(nullptr, "a");
  LogSection* first = OpenSection(Log());
  Line(nullptr, "e");
  LogSection* second = OpenSection(Log());
  Line(nullptr, "g");
  // The second section, written and closed first, waits for the first.
  Line(second, "f");
  CloseSection(Log(), second);
  WriteTo(Log(), first);
  LogSection* inner = OpenSection(Log());
  WriteTo(Log(), nullptr);
  Line(first, "d");
  EXPECT_EQ(Out(), Strings({"a"}));
  Line(inner, "b");
  EXPECT_EQ(Out(), Strings({"a", "b"}));
  Line(inner, "c");
  CloseSection(Log(), inner);
  EXPECT_EQ(Out(), Strings({"a", "b", "c", "d"}));
  CloseSection(Log(), first);
  const Strings all = {"a", "b", "c", "d", "e", "f", "g"};
  EXPECT_EQ(Out(), all);
  // The file in progress got each line as it came, and its places put them in order.
  EXPECT_EQ(LinesInProgress(), all);
}

TEST_F(OrderedLogTest, BoundsCountWarningsInWalkOrderNotInTheOrderFound) {
  StartBinWarnings(Log());
  LogSection* first = OpenSection(Log());
  LogSection* second = OpenSection(Log());
  // The later section finds all its warnings first, up to the bin's bound.
  for (int n = 5; n < 1005; ++n) Warning(second, n);
  CloseSection(Log(), second);
  for (int n = 0; n < 5; ++n) Warning(first, n);
  CloseSection(Log(), first);
  EndBinWarnings(Log(), u"/bin");
  Strings expected;
  for (int n = 0; n < 1000; ++n) expected.push_back("w" + std::to_string(n));
  const Strings out = Out();
  ASSERT_EQ(out.size(), 1001u);
  EXPECT_EQ(Strings(out.begin(), out.end() - 1), expected);
  EXPECT_NE(out.back().find(U8(FilledMessage(Message::WarningsOmitted, {{u"where", MessageText(Message::OmittedInBin)},
                                                                         {u"path", u"/bin"},
                                                                         {u"n", u"5"},
                                                                         {u"s", MessageText(Message::PluralMark)}}))),
            std::string::npos)
      << out.back();
  // What the log left out is left out of the file in progress's account too.
  EXPECT_EQ(LinesInProgress(), out);
}

TEST_F(OrderedLogTest, ASectionPastTheBoundByItselfStopsGatheringTextButKeepsCount) {
  StartBinWarnings(Log());
  LogSection* section = OpenSection(Log());
  WriteTo(Log(), section);
  int allowed = 0;
  for (int n = 0; n < 3000; ++n) allowed += MayWarn(Log(), 100, Counted) ? 1 : 0;
  WriteTo(Log(), nullptr);
  EXPECT_EQ(allowed, 1000);
  CloseSection(Log(), section);
  EndBinWarnings(Log(), u"/bin");
  const Strings out = Out();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find(" 2000 "), std::string::npos) << out[0];
}

TEST_F(OrderedLogTest, WarningsOutsideBoundsAreAllWritten) {
  LogSection* section = OpenSection(Log());
  for (int n = 0; n < 1500; ++n) Warning(section, n);
  CloseSection(Log(), section);
  EXPECT_EQ(Out().size(), 1500u);
}

TEST_F(OrderedLogTest, WhatFollowsABinWhoseEndGoesElsewhereFallsUnderTheScansBound) {
  // A worker leaves the end of a bin it purged to a later section, which
  // another worker writes, and walks on: its next warnings are the scan's.
  StartScanWarnings(Log());
  StartBinWarnings(Log());
  Warning(nullptr, -1);
  LogSection* end = OpenSection(Log());
  LeaveBinWarnings(Log());
  for (int n = 0; n < 1500; ++n) Warning(nullptr, n);
  WriteTo(Log(), end);
  EndBinWarnings(Log(), u"/bin");
  WriteTo(Log(), nullptr);
  CloseSection(Log(), end);
  EndScanWarnings(Log(), u"/target");
  Strings expected{"w-1"};
  for (int n = 0; n < 1500; ++n) expected.push_back("w" + std::to_string(n));
  EXPECT_EQ(Out(), expected);
}

// Workers write a bin's sections in any order; killed at any moment, the
// run leaves no more than the bin's bound to take up, and the file in progress never
// takes much more than the bound on disk.
// What a run killed before the coming append would leave to take up.
std::size_t MostLeftAtAKill = 0;
Text WatchedFileInProgress;
void LookAsAKillWould() {
  MostLeftAtAKill = std::max(MostLeftAtAKill, FileInProgressLines(fake::Files[WatchedFileInProgress]).size());
}

TEST_F(OrderedLogTest, TheFileInProgressStaysWithinTheBoundWhateverOrderSectionsComeIn) {
  MostLeftAtAKill = 0;
  WatchedFileInProgress = inProgress;
  fake::BeforeFileInProgressWrite = LookAsAKillWould;
  const char* given = std::getenv("BINSWEEP_TEST_SEED");
  const unsigned seed = given != nullptr ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device{}();
  SCOPED_TRACE("BINSWEEP_TEST_SEED=" + std::to_string(seed) + " makes these draws again");
  std::mt19937 random(seed);
  StartBinWarnings(Log());
  LogSection* first = OpenSection(Log());  // holds the others back until it ends
  std::vector<LogSection*> sections;
  for (int s = 0; s < 30; ++s) sections.push_back(OpenSection(Log()));
  std::vector<int> written(sections.size(), 0);
  for (int step = 0; step < 30 * 200; ++step) {
    std::size_t s = random() % sections.size();
    while (written[s] == 200) s = (s + 1) % sections.size();
    WriteTo(Log(), sections[s]);
    if (MayWarn(Log(), 100, Counted))
      PlaceBoundedWarning(Log(), T("s" + std::to_string(s) + "." + std::to_string(written[s])), 100, Counted);
    WriteTo(Log(), nullptr);
    ++written[s];
    if (step % 97 == 0 || step % 500 == 499) {
      ASSERT_LE(LinesInProgress().size(), 1000u) << "step " << step;
      ASSERT_LE(LinesWritten(), 2000u) << "step " << step;
    }
  }
  Warnings(first, "f", 10);
  CloseSection(Log(), first);
  for (LogSection* section : sections) {
    CloseSection(Log(), section);
    ASSERT_LE(LinesInProgress().size(), 1001u);
  }
  EXPECT_LE(MostLeftAtAKill, 1000u);  // between any two appends
  EndBinWarnings(Log(), u"/bin");
  EXPECT_EQ(Out().size(), 1001u);
  EXPECT_EQ(LinesInProgress(), Out());
  EXPECT_LE(LinesWritten(), 2001u);
}

TEST_F(OrderedLogTest, LinesAheadOfTheirTurnAreInTheFileInProgressAtOnceEarliestFirst) {
  StartBinWarnings(Log());
  LogSection* first = OpenSection(Log());
  LogSection* second = OpenSection(Log());
  LogSection* third = OpenSection(Log());
  Warnings(first, "a", 990);  // out at once: the first section is the log's turn
  Warnings(third, "c", 5);    // ahead, with room
  EXPECT_EQ(LinesInProgress().size(), 995u);
  // Eight earlier ones: only ten can follow the 990, so the third's last three make way.
  Warnings(second, "b", 8);
  Strings expected;
  for (int n = 0; n < 990; ++n) expected.push_back("a" + std::to_string(n));
  for (int n = 0; n < 8; ++n) expected.push_back("b" + std::to_string(n));
  expected.push_back("c0");
  expected.push_back("c1");
  EXPECT_EQ(LinesInProgress(), expected);  // what a run killed now leaves
  CloseSection(Log(), first);
  CloseSection(Log(), second);
  CloseSection(Log(), third);
  EndBinWarnings(Log(), u"/bin");
  expected.push_back(Out().back());  // the count of those left out
  EXPECT_EQ(Out(), expected);
  EXPECT_EQ(LinesInProgress(), Out());
}

}  // namespace
