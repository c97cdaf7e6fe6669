#include "UDates.h"

#include "text/Texts.h"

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

constexpr std::size_t StampLength = 19;  // DD/MM/YYYY HH:MM:SS

bool StartsWithStamp(const Text& line) {
  if (line.size() < StampLength) return false;
  for (std::size_t i = 0; i < StampLength; ++i) {
    const char16_t c = line[i];
    const bool digit = c >= u'0' && c <= u'9';
    const char16_t sign = i == 2 || i == 5 ? u'/' : i == 10 ? u' ' : i == 13 || i == 16 ? u':' : 0;
    if (sign != 0 ? c != sign : !digit) return false;
  }
  return true;
}

// YYYYMMDDHHMMSS, which orders as the times do.
Text SortableStamp(const Text& stamp) {
  return stamp.substr(6, 4) + stamp.substr(3, 2) + stamp.substr(0, 2) + stamp.substr(11, 2) + stamp.substr(14, 2) +
         stamp.substr(17, 2);
}

}  // namespace

Text NoEarlierThan(const Text& line, Text& latest) {
  if (!StartsWithStamp(line)) return line;
  const Text stamp = line.substr(0, StampLength);
  if (!latest.empty() && SortableStamp(stamp) < SortableStamp(latest)) return latest + line.substr(StampLength);
  latest = stamp;
  return line;
}

Text WithoutStamp(const Text& line) {
  if (!StartsWithStamp(line)) return line;
  const std::size_t end = StampLength + (line.size() > StampLength && line[StampLength] == u' ' ? 1 : 0);
  return line.substr(end);
}

Text FormatTimestamp(const LocalTime& t) {
  return TwoDigits(t.day) + u"/" + TwoDigits(t.month) + u"/" + FourDigits(t.year) + u" " +
         TwoDigits(t.hour) + u":" + TwoDigits(t.minute) + u":" + TwoDigits(t.second);
}

Text LocalTimestamp() { return FormatTimestamp(ReadLocalTime()); }
