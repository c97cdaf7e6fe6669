#include "log/LogBounds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr LineKind C = LineKind::Cause;
constexpr LineKind Q = LineKind::Consequence;
constexpr LineKind I = LineKind::Item;
constexpr Verdict Kept = Verdict::Kept;
constexpr Verdict Out = Verdict::LeftOut;
constexpr Verdict Alone = Verdict::LeftOutAlone;

// Small limits of the same shape as a bin's: causes bounded by their bytes
// alone, consequences by a few lines, items by more.
BoundLimits Small() {
  return BoundLimits{{{std::numeric_limits<int>::max(), 1000, true}, {2, 500}, {3, 1000}}};
}

struct Step {
  LineKind kind;
  std::size_t units;
  Verdict verdict;
  int times = 1;
};
struct Case {
  const char* name;
  std::vector<Step> steps;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case Cases[] = {
    {"CausesGoOnUntilTheirBytesThenStop", {{C, 400, Kept}, {C, 400, Kept}, {C, 300, Out}, {C, 10, Out}}},
    {"CausesHaveNoBoundInLines", {{C, 1, Kept, 1000}}},
    {"ConsequencesStopAtTheirLinesCausesGoOn", {{Q, 10, Kept}, {Q, 10, Kept}, {Q, 10, Out}, {C, 10, Kept}, {Q, 1, Out}}},
    {"ConsequencesStopAtTheirOwnBytes", {{Q, 300, Kept}, {Q, 300, Out}, {Q, 10, Out}, {C, 900, Kept}}},
    {"EachKindCountsItsOwnBytes", {{Q, 500, Kept}, {C, 1000, Kept}, {I, 1000, Kept}}},
    {"ACauseLongerThanItsWholeBoundIsLeftOutAlone", {{C, 1001, Alone}, {C, 1000, Kept}, {C, 5000, Alone}}},
    // A chain's consequences come deepest first, the longest: one from its
    // middle would tell nothing more.
    {"AConsequenceLongerThanItsWholeBoundClosesThem", {{Q, 501, Out}, {Q, 10, Out}, {C, 10, Kept}}},
    {"ItemsStopAtTheirLinesWarningsGoOn", {{I, 1, Kept, 3}, {I, 1, Out}, {C, 10, Kept}, {Q, 10, Kept}, {I, 1, Out}}},
    {"AKindClosedStaysClosedEvenForShortLines", {{C, 999, Kept}, {C, 2, Out}, {C, 1, Out}, {C, 0, Out}}},
};

class Judging : public ::testing::TestWithParam<Case> {};

TEST_P(Judging, KeepsAndCountsInOrder) {
  Bound bound = NewBound(Small());
  long long omitted[LineKinds] = {};
  int at = 0;
  for (const Step& step : GetParam().steps)
    for (int n = 0; n < step.times; ++n, ++at) {
      ASSERT_EQ(int(Judge(bound, step.kind, step.units)), int(step.verdict)) << "line " << at;
      if (step.verdict != Kept) ++omitted[std::size_t(step.kind)];
    }
  for (const LineKind kind : {C, Q, I}) EXPECT_EQ(OmittedOf(bound, kind), omitted[std::size_t(kind)]);
  EXPECT_EQ(OmittedCount(bound), omitted[0] + omitted[1] + omitted[2]);
}

INSTANTIATE_TEST_SUITE_P(LogBounds, Judging, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(LogBounds, AnInactiveBoundKeepsEverything) {
  Bound bound;
  for (int n = 0; n < 100; ++n) EXPECT_EQ(int(Judge(bound, Q, 1000000)), int(Kept));
  EXPECT_EQ(OmittedCount(bound), 0);
}

TEST(LogBounds, ABinKeepsAboutAMegabyteOfCausesAndAHundredConsequences) {
  Bound bin = NewBound(BinLimits());
  int causes = 0;
  while (Judge(bin, C, 150) == Kept) ++causes;
  EXPECT_EQ(causes, 1000000 / 150);
  int consequences = 0;
  while (Judge(bin, Q, 150) == Kept) ++consequences;
  EXPECT_EQ(consequences, 100);
  int items = 0;
  while (Judge(bin, I, 150) == Kept) ++items;
  EXPECT_EQ(items, 1000);
}

// Workers' sections judge their own lines first, seeing only those; what they
// leave out is counted at its turn. Whatever lines each section holds, the
// lines kept must be those one bound keeps judging all of them in order.
TEST(LogBounds, SectionsJudgingTheirOwnLinesLeaveOutNoneThatTheOrderKeeps) {
  const char* given = std::getenv("BINSWEEP_TEST_SEED");
  const unsigned seed = given != nullptr ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device{}();
  SCOPED_TRACE("BINSWEEP_TEST_SEED=" + std::to_string(seed) + " makes these draws again");
  std::mt19937 random(seed);
  const std::size_t unitsOf[] = {1, 10, 60, 200, 499, 501, 1001};
  for (int round = 0; round < 300; ++round) {
    const int sections = 1 + int(random() % 6);
    Bound whole = NewBound(Small());
    Bound inTurn = NewBound(Small());
    std::vector<Bound> own(std::size_t(sections), NewBound(Small()));
    LeftOutLines pending;  // a section's lines left out one after the other
    int pendingSection = -1;
    for (int line = 0; line < 60; ++line) {
      const auto kind = LineKind(random() % LineKinds);
      const std::size_t units = unitsOf[random() % 7];
      const int s = int(random() % unsigned(sections));
      if (pendingSection != s && AnyLeftOut(pending)) {
        CountLeftOut(inTurn, pending);
        pending = LeftOutLines{};
      }
      // Once what went out closed the kind, a section leaves its line out.
      const Verdict early = IsClosed(inTurn, kind) ? Out : Judge(own[std::size_t(s)], kind, units);
      Verdict late = early;
      if (early == Kept) {
        late = Judge(inTurn, kind, units);
      } else {
        NoteLeftOut(pending, kind, early);
        pendingSection = s;
      }
      const bool kept = Judge(whole, kind, units) == Kept;
      ASSERT_EQ(late == Kept, kept) << "round " << round << ", line " << line;
    }
    CountLeftOut(inTurn, pending);
    for (const LineKind kind : {C, Q, I}) {
      EXPECT_EQ(OmittedOf(inTurn, kind), OmittedOf(whole, kind)) << "round " << round;
      EXPECT_EQ(IsClosed(inTurn, kind), IsClosed(whole, kind)) << "round " << round;
    }
  }
}

using Places = std::vector<LinePlace>;

TEST(LogBounds, LinesAheadMakeWayForEarlierOnesOfTheirKindOnly) {
  AheadLines ahead = NewAhead(Small());
  Places dropped;
  Bound out = NewBound(Small());
  Judge(out, C, 500);
  Judge(out, Q, 10);
  EXPECT_TRUE(TakeAhead(ahead, &out, Q, 10, {4}, dropped));
  EXPECT_TRUE(TakeAhead(ahead, &out, C, 400, {5}, dropped));
  // A cause before them: the consequence does not make way, the later cause does.
  EXPECT_TRUE(TakeAhead(ahead, &out, C, 300, {1, 2}, dropped));
  EXPECT_EQ(dropped, (Places{{5}}));
  // A consequence before the other: it makes way.
  EXPECT_TRUE(TakeAhead(ahead, &out, Q, 10, {2}, dropped));
  EXPECT_EQ(dropped, (Places{{5}, {4}}));
  EXPECT_TRUE(LeaveAhead(ahead, Q, {2}));
  EXPECT_FALSE(LeaveAhead(ahead, Q, {4}));
  EXPECT_TRUE(LeaveAhead(ahead, C, {1, 2}));
}

TEST(LogBounds, LinesAheadFitWithTheLinesOut) {
  AheadLines ahead = NewAhead(Small());
  Places dropped;
  Bound out = NewBound(Small());
  Judge(out, C, 600);
  EXPECT_FALSE(TakeAhead(ahead, &out, C, 500, {9}, dropped));
  EXPECT_TRUE(TakeAhead(ahead, &out, C, 300, {9}, dropped));
  EXPECT_TRUE(TakeAhead(ahead, &out, C, 100, {10}, dropped));
  EXPECT_TRUE(TakeAhead(ahead, &out, Q, 10, {11}, dropped));
  // More went out: the latest cause ahead no longer fits.
  Judge(out, C, 50);
  KeepAheadWithin(ahead, out, dropped);
  EXPECT_EQ(dropped, (Places{{10}}));
  // A consequence was left out: no later one will go out.
  Judge(out, Q, 10);
  Judge(out, Q, 10);
  Judge(out, Q, 10);
  KeepAheadWithin(ahead, out, dropped);
  EXPECT_EQ(dropped, (Places{{10}, {11}}));
  EXPECT_FALSE(TakeAhead(ahead, &out, Q, 1, {12}, dropped));
}

TEST(LogBounds, NoMoreThanTheBoundAgainIsEverWrittenAhead) {
  AheadLines ahead = NewAhead(Small());
  Places dropped;
  EXPECT_TRUE(TakeAhead(ahead, nullptr, Q, 10, {1}, dropped));
  EXPECT_TRUE(TakeAhead(ahead, nullptr, Q, 10, {2}, dropped));
  EXPECT_TRUE(LeaveAhead(ahead, Q, {1}));
  EXPECT_TRUE(LeaveAhead(ahead, Q, {2}));
  EXPECT_FALSE(TakeAhead(ahead, nullptr, Q, 10, {3}, dropped));
  EXPECT_TRUE(TakeAhead(ahead, nullptr, C, 1000, {4}, dropped));
  EXPECT_TRUE(LeaveAhead(ahead, C, {4}));
  EXPECT_FALSE(TakeAhead(ahead, nullptr, C, 1, {5}, dropped));
  EXPECT_TRUE(dropped.empty());
}

}  // namespace
