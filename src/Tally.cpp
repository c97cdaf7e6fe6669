#include "Tally.h"

#include "Texts.h"

BinTally Tally;

void ResetTally() { Tally = BinTally{}; }

Text PluralS(std::int32_t n) { return n > 1 ? u"s" : u""; }

Text BuildSummary() {
  const BinTally& t = Tally;
  return DecimalText(t.emptied) + u" corbeille" + PluralS(t.emptied) + u" vidée" +
         PluralS(t.emptied) + u" ; " + DecimalText(t.alreadyEmpty) + u" corbeille" +
         PluralS(t.alreadyEmpty) + u" déjà vide" + PluralS(t.alreadyEmpty) + u" ; " +
         DecimalText(t.inError) + u" corbeille" + PluralS(t.inError) + u" en erreur." +
         u" ; " + DecimalText(t.filesDeleted) + u" fichier" + PluralS(t.filesDeleted) +
         u" supprimé" + PluralS(t.filesDeleted);
}
