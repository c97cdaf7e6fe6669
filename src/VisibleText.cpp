#include "VisibleText.h"

namespace {

bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }

}  // namespace

Text WithVisibleControls(const Text& text) {
  Text shown;
  shown.reserve(text.size());
  for (const char16_t c : text) {
    if (!IsControl(c)) {
      shown += c;
      continue;
    }
    const char16_t digits[] = u"0123456789ABCDEF";
    shown += u'<';
    shown += digits[c >> 4];
    shown += digits[c & 0xF];
    shown += u'>';
  }
  return shown;
}
