#include "text/Texts.h"

namespace {

bool IsBlankOrControl(char16_t c) { return c <= 0x20; }

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(Text& out, char32_t c) {
  if (c < 0x10000) {
    out += char16_t(c);
  } else {
    c -= 0x10000;
    out += char16_t(0xD800 + (c >> 10));
    out += char16_t(0xDC00 + (c & 0x3FF));
  }
}

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The length of the name when a {name} mark starts at `at`, else 0.
std::size_t MarkNameLength(const Text& pattern, std::size_t at) {
  if (pattern[at] != u'{') return 0;
  std::size_t end = at + 1;
  while (end < pattern.size() && IsAsciiLetter(pattern[end])) ++end;
  return end > at + 1 && end < pattern.size() && pattern[end] == u'}' ? end - at - 1 : 0;
}

const TextField* FieldNamed(std::initializer_list<TextField> fields, const Text& pattern,
                            std::size_t at, std::size_t length) {
  for (const TextField& field : fields)
    if (pattern.compare(at, length, field.name) == 0) return &field;
  return nullptr;
}

}  // namespace

Text TrimText(const Text& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsBlankOrControl(text[begin])) ++begin;
  while (end > begin && IsBlankOrControl(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

char16_t UpperAsciiChar(char16_t c) {
  return c >= u'a' && c <= u'z' ? char16_t(c - (u'a' - u'A')) : c;
}

Text UpperAscii(const Text& text) {
  Text upper = text;
  for (char16_t& c : upper) c = UpperAsciiChar(c);
  return upper;
}

bool SameIgnoringCase(const Text& a, const Text& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperAsciiChar(a[i]) != UpperAsciiChar(b[i])) return false;
  return true;
}

bool StartsIgnoringCase(const Text& text, const Text& prefix) {
  return text.size() >= prefix.size() &&
         SameIgnoringCase(text.substr(0, prefix.size()), prefix);
}

Text DecimalText(long long number) {
  const std::string digits = std::to_string(number);
  return Text(digits.begin(), digits.end());
}

Text WithoutTrailingStop(Text message) {
  while (!message.empty() && (IsBlankOrControl(message.back()) || message.back() == u'.')) message.pop_back();
  return message;
}

Text WithoutLoneSurrogates(const Text& text) {
  Text out = text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (IsHighSurrogate(out[i]) && i + 1 < out.size() && IsLowSurrogate(out[i + 1]))
      ++i;
    else if (IsHighSurrogate(out[i]) || IsLowSurrogate(out[i]))
      out[i] = u'?';
  }
  return out;
}

Text FillPlaceholders(const Text& pattern, std::initializer_list<TextField> fields) {
  Text out;
  out.reserve(pattern.size());
  std::size_t i = 0;
  while (i < pattern.size()) {
    const std::size_t length = MarkNameLength(pattern, i);
    const TextField* field = length != 0 ? FieldNamed(fields, pattern, i + 1, length) : nullptr;
    if (field != nullptr) {
      out += field->value;
      i += length + 2;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

std::string TextToUtf8(const Text& text, InvalidBytes invalid) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (invalid == InvalidBytes::Keep && c >= 0xDC80 && c <= 0xDCFF) {
      out += char(c - 0xDC00);
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      out += '?';
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

Text Utf8ToText(const std::string& bytes, InvalidBytes invalid) {
  Text out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    bool valid = length != 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto t = static_cast<unsigned char>(bytes[i + k]);
      valid = (t & 0xC0) == 0x80;
      c = (c << 6) | (t & 0x3F);
    }
    static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && c >= smallest[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (valid) {
      AppendUtf16(out, c);
      i += length;
    } else {
      out += invalid == InvalidBytes::Keep ? char16_t(0xDC00 + b) : u'\uFFFD';
      ++i;
    }
  }
  return out;
}
