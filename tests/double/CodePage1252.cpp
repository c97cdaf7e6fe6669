#include "double/CodePage1252.h"

namespace {

// 0x80 to 0x9F; the rest of the code page is Latin-1. Windows maps the five
// bytes the code page leaves free (0x81, 0x8D, 0x8F, 0x90, 0x9D) to the C1
// controls of the same value.
const char16_t HighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char ByteOf(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return char(c);
  for (int i = 0; i < 32; ++i)
    if (HighControls[i] == c) return char(0x80 + i);
  return '?';
}

}  // namespace

std::string EncodeCodePage1252(const Text& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out += ByteOf(c);
  return out;
}
