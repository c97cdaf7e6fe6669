#include "OrderedLog.h"

#include <string>
#include <vector>

#include "Journal.h"
#include "Messages.h"
#include "TestSupport.h"

namespace {

using Strings = std::vector<std::string>;

// Sections written in an order of their own, as workers do, from one thread:
// what goes out must not depend on that order.
class OrderedLogTest : public FakePlatformTest {
 protected:
  void SetUp() override {
    FakePlatformTest::SetUp();
    journal = fake::Documents + PathSeparator + u"binsweep-20261220-4242.en-cours";
    ASSERT_TRUE(StartRunJournal(fake::Documents + PathSeparator + u"binsweep-20261220.log"));
  }
  void TearDown() override {
    WriteTo(nullptr);
    EndRunJournal(true);
    FakePlatformTest::TearDown();
  }
  static void Line(LogSection* section, const std::string& text) {
    WriteTo(section);
    PlaceLine(T(text));
    WriteTo(nullptr);
  }
  static Strings Out() {
    Strings lines;
    for (const Text& line : Log.lines) lines.push_back(U8(line));
    return lines;
  }
  Strings Journalled() const {
    Strings lines;
    for (const Text& line : JournalLines(fake::Files[journal])) lines.push_back(U8(line));
    return lines;
  }
  // A warning of the same size as the others, under the bounds.
  static void Warning(LogSection* section, int n) {
    WriteTo(section);
    if (MayWarn(100)) PlaceBoundedWarning(T("w" + std::to_string(n)), 100);
    WriteTo(nullptr);
  }
  Text journal;
};

TEST_F(OrderedLogTest, LinesGoOutInTheirPlacesWhateverOrderTheyCameIn) {
  Line(nullptr, "a");
  LogSection* first = OpenSection();
  Line(nullptr, "e");
  LogSection* second = OpenSection();
  Line(nullptr, "g");
  // The second section, written and closed first, waits for the first.
  Line(second, "f");
  CloseSection(second);
  WriteTo(first);
  LogSection* inner = OpenSection();
  WriteTo(nullptr);
  Line(first, "d");
  EXPECT_EQ(Out(), Strings({"a"}));
  Line(inner, "b");
  EXPECT_EQ(Out(), Strings({"a", "b"}));
  Line(inner, "c");
  CloseSection(inner);
  EXPECT_EQ(Out(), Strings({"a", "b", "c", "d"}));
  CloseSection(first);
  const Strings all = {"a", "b", "c", "d", "e", "f", "g"};
  EXPECT_EQ(Out(), all);
  // The journal got each line as it came, and its places put them in order.
  EXPECT_EQ(Journalled(), all);
}

TEST_F(OrderedLogTest, BoundsCountWarningsInWalkOrderNotInTheOrderFound) {
  StartBinWarnings();
  LogSection* first = OpenSection();
  LogSection* second = OpenSection();
  // The later section finds all its warnings first, up to the bin's bound.
  for (int n = 5; n < 1005; ++n) Warning(second, n);
  CloseSection(second);
  for (int n = 0; n < 5; ++n) Warning(first, n);
  CloseSection(first);
  EndBinWarnings(u"/bin");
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
  // What the log left out is left out of the journal's account too.
  EXPECT_EQ(Journalled(), out);
}

TEST_F(OrderedLogTest, ASectionPastTheBoundByItselfStopsGatheringTextButKeepsCount) {
  StartBinWarnings();
  LogSection* section = OpenSection();
  WriteTo(section);
  int allowed = 0;
  for (int n = 0; n < 3000; ++n) allowed += MayWarn(100) ? 1 : 0;
  WriteTo(nullptr);
  EXPECT_EQ(allowed, 1000);
  CloseSection(section);
  EndBinWarnings(u"/bin");
  const Strings out = Out();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find(" 2000 "), std::string::npos) << out[0];
}

TEST_F(OrderedLogTest, WarningsOutsideBoundsAreAllWritten) {
  LogSection* section = OpenSection();
  for (int n = 0; n < 1500; ++n) Warning(section, n);
  CloseSection(section);
  EXPECT_EQ(Out().size(), 1500u);
}

TEST_F(OrderedLogTest, WhatFollowsABinWhoseEndGoesElsewhereFallsUnderTheScansBound) {
  // A worker leaves the end of a bin it purged to a later section, which
  // another worker writes, and walks on: its next warnings are the scan's.
  StartScanWarnings();
  StartBinWarnings();
  Warning(nullptr, -1);
  LogSection* end = OpenSection();
  LeaveBinWarnings();
  for (int n = 0; n < 1500; ++n) Warning(nullptr, n);
  WriteTo(end);
  EndBinWarnings(u"/bin");
  WriteTo(nullptr);
  CloseSection(end);
  EndScanWarnings(u"/target");
  Strings expected{"w-1"};
  for (int n = 0; n < 1500; ++n) expected.push_back("w" + std::to_string(n));
  EXPECT_EQ(Out(), expected);
}

}  // namespace
