#include "text/VisibleText.h"

namespace {

bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool IsLineOrParagraphSeparator(char16_t c) { return c == 0x2028 || c == 0x2029; }

bool IsDirectionControl(char16_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Two digits for the characters of the first 256, four for the others.
void AppendVisible(Text& shown, char16_t c) {
  const char16_t digits[] = u"0123456789ABCDEF";
  shown += u'<';
  for (int shift = c > 0xFF ? 12 : 4; shift >= 0; shift -= 4) shown += digits[(c >> shift) & 0xF];
  shown += u'>';
}

}  // namespace

Text WithVisibleControls(const Text& text) {
  Text shown;
  shown.reserve(text.size());
  for (const char16_t c : text) {
    if (IsControl(c) || IsLineOrParagraphSeparator(c) || IsDirectionControl(c))
      AppendVisible(shown, c);
    else
      shown += c;
  }
  return shown;
}
