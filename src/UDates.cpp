/*
 * Writes a local time as day/month/year hour:minute:second, padding short fields with zeros.
 */
#include "UDates.h"

#include "Texts.h"

Text TwoDigits(int n) {
  Text digits = DecimalText(n);
  if (n <= 9) digits.insert(digits.begin(), u'0');
  return digits;
}

namespace {

Text FourDigits(int year) {
  // From year 0 on, the remainder has at most four digits, so the padding count below cannot wrap.
  Text digits = DecimalText(year % 10000);
  return Text(4 - digits.size(), u'0') + digits;
}

}  // namespace

Text FormatTimestamp(const LocalTime& t) {
  return TwoDigits(t.day) + u"/" + TwoDigits(t.month) + u"/" + FourDigits(t.year) + u" " +
         TwoDigits(t.hour) + u":" + TwoDigits(t.minute) + u":" + TwoDigits(t.second);
}

Text LocalTimestamp() { return FormatTimestamp(ReadLocalTime()); }
