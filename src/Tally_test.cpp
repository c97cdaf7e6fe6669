#include "Tally.h"

#include "TestSupport.h"

TEST(Tally, PluralTakesTwoOrMore) {
  EXPECT_EQ(PluralS(0), u"");
  EXPECT_EQ(PluralS(1), u"");
  EXPECT_EQ(PluralS(2), u"s");
  EXPECT_EQ(PluralS(-3), u"");
}

TEST(Tally, SummaryWording) {
  struct Case {
    BinTally counts;
    std::string line;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, "0 corbeille vidée ; 0 corbeille déjà vide ; 0 corbeille en erreur. ; 0 fichier supprimé"},
      {{1, 1, 1, 1}, "1 corbeille vidée ; 1 corbeille déjà vide ; 1 corbeille en erreur. ; 1 fichier supprimé"},
      {{2, 2, 2, 2}, "2 corbeilles vidées ; 2 corbeilles déjà vides ; 2 corbeilles en erreur. ; 2 fichiers supprimés"},
      {{3, 1, 0, 12}, "3 corbeilles vidées ; 1 corbeille déjà vide ; 0 corbeille en erreur. ; 12 fichiers supprimés"},
  };
  for (const Case& c : cases) {
    Tally = c.counts;
    EXPECT_EQ(U8(BuildSummary()), c.line);
  }
  ResetTally();
  EXPECT_EQ(Tally.emptied + Tally.alreadyEmpty + Tally.inError + Tally.filesDeleted, 0);
}
