#include "log/Tally.h"

#include "text/Messages.h"
#include "text/Texts.h"

Text PluralS(long long n) { return n >= PluralFrom ? MessageText(Message::PluralMark) : Text(); }

Text CountedText(Message piece, long long n) {
  return FilledMessage(piece, {{u"n", DecimalText(n)}, {u"s", PluralS(n)}});
}

namespace {

Text SummaryOf(const BinTally& t, Message emptied, Message filesDeleted, bool withAgeLimit) {
  return FilledMessage(withAgeLimit ? Message::SummaryWithAgeLimit : Message::Summary,
                       {{u"emptied", CountedText(emptied, t.emptied)},
                        {u"alreadyEmpty", CountedText(Message::SummaryAlreadyEmpty, t.alreadyEmpty)},
                        {u"nothingOldEnough", CountedText(Message::SummaryNothingOldEnough, t.nothingOldEnough)},
                        {u"inError", CountedText(Message::SummaryInError, t.inError)},
                        {u"filesDeleted", CountedText(filesDeleted, t.filesDeleted)}});
}

}  // namespace

Text BuildSummary(const BinTally& tally, bool withAgeLimit) {
  return SummaryOf(tally, Message::SummaryEmptied, Message::SummaryFilesDeleted, withAgeLimit);
}

Text BuildListSummary(const BinTally& tally, bool withAgeLimit) {
  return SummaryOf(tally, Message::SummaryToEmpty, Message::SummaryFilesToDelete, withAgeLimit);
}
