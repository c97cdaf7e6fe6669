#include "log/Tally.h"

#include "double/TestSupport.h"
#include "text/Messages.h"

TEST(Tally, PluralFromTheThresholdOn) {
  const Text mark = MessageText(Message::PluralMark);
  ASSERT_FALSE(mark.empty());
  EXPECT_EQ(PluralS(0), u"");  // zero takes the singular
  EXPECT_EQ(PluralS(PluralFrom - 1), u"");
  EXPECT_EQ(PluralS(PluralFrom), mark);
  EXPECT_EQ(PluralS(1000000), mark);
}

namespace {

// Counts, and which of them the summary must write in the plural.
struct SummaryCase {
  BinTally counts;
  bool plural[4];
};

void PrintTo(const SummaryCase& c, std::ostream* out) {
  *out << c.counts.emptied << ", " << c.counts.alreadyEmpty << ", " << c.counts.inError << ", "
       << c.counts.filesDeleted;
}

Text Piece(Message piece, std::int32_t n, bool plural) {
  return FilledMessage(piece, {{u"n", DecimalText(n)}, {u"s", plural ? MessageText(Message::PluralMark) : Text()}});
}

class SummaryLine : public ::testing::TestWithParam<SummaryCase> {};

}  // namespace

// Each count lands in its own piece, with its own plural.
TEST_P(SummaryLine, EachCountInItsPlaceWithItsOwnPlural) {
  const SummaryCase& c = GetParam();
  const Text expected =
      FilledMessage(Message::Summary,
                    {{u"emptied", Piece(Message::SummaryEmptied, c.counts.emptied, c.plural[0])},
                     {u"alreadyEmpty", Piece(Message::SummaryAlreadyEmpty, c.counts.alreadyEmpty, c.plural[1])},
                     {u"inError", Piece(Message::SummaryInError, c.counts.inError, c.plural[2])},
                     {u"filesDeleted", Piece(Message::SummaryFilesDeleted, c.counts.filesDeleted, c.plural[3])}});
  EXPECT_EQ(U8(BuildSummary(c.counts)), U8(expected));
}

// Counts on both sides of the threshold, all different where they may be
// swapped.
constexpr std::int32_t Few = PluralFrom - 1;
INSTANTIATE_TEST_SUITE_P(Tally, SummaryLine,
                         ::testing::Values(SummaryCase{{0, 0, 0, 0}, {false, false, false, false}},
                                           SummaryCase{{Few, Few, Few, Few}, {false, false, false, false}},
                                           SummaryCase{{PluralFrom, PluralFrom, PluralFrom, PluralFrom},
                                                       {true, true, true, true}},
                                           SummaryCase{{PluralFrom + 1, Few, 0, PluralFrom + 10},
                                                       {true, false, false, true}},
                                           SummaryCase{{Few, PluralFrom + 3, PluralFrom, 0},
                                                       {false, true, true, false}}));

// Under an age limit the bins that kept young items have their own piece,
// after those already empty; without one the line has its four pieces.
TEST(Tally, AgeLimitAddsThePieceOfBinsWithNothingOldEnough) {
  const BinTally tally{3, 4, 5, 6, PluralFrom};
  const Text young = CountedText(Message::SummaryNothingOldEnough, PluralFrom);
  for (const bool listOnly : {false, true}) {
    SCOPED_TRACE(listOnly);
    const Text without = listOnly ? BuildListSummary(tally) : BuildSummary(tally);
    const Text with = listOnly ? BuildListSummary(tally, true) : BuildSummary(tally, true);
    EXPECT_EQ(without.find(young), Text::npos);
    const Text already = CountedText(Message::SummaryAlreadyEmpty, 4);
    const std::size_t at = without.find(already) + already.size();
    EXPECT_EQ(U8(with), U8(without.substr(0, at) + u" ; " + young + without.substr(at)));
  }
}
