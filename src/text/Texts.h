// Text helpers shared by every module: trimming, ASCII letter case, numbers,
// UTF-8. Letter case is folded for a to z only, never by locale.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include "platform/Platform.h"

// Removes the characters U+0000 to U+0020 at both ends.
Text TrimText(const Text& text);
Text UpperAscii(const Text& text);
char16_t UpperAsciiChar(char16_t c);
bool SameIgnoringCase(const Text& a, const Text& b);
bool StartsIgnoringCase(const Text& text, const Text& prefix);
// Plain decimal, a minus sign for negatives, no grouping.
Text DecimalText(long long number);
// A system message as one line: its trailing full stops, blanks and line
// breaks removed, in any mix.
Text WithoutTrailingStop(Text message);
// Lone surrogates, which no encoding but UTF-16 data holds, become "?".
Text WithoutLoneSurrogates(const Text& text);

// What a {name} mark of a pattern stands for.
struct TextField {
  const char16_t* name;
  Text value;
};
// `pattern` with each {name} mark (ASCII letters) replaced by the value of
// the field of that name. Values go in as they are, never read for marks, so
// that a path holding braces is shown as it is; a mark that no field names
// stays as written.
Text FillPlaceholders(const Text& pattern, std::initializer_list<TextField> fields);

// How bytes that are not valid UTF-8 are carried in UTF-16: as U+FFFD, or as
// the lone surrogates U+DC80 to U+DCFF, which give the same bytes back.
enum class InvalidBytes { Replace, Keep };

// Lone surrogates have no UTF-8 form: they are written as "?", or with Keep,
// those of U+DC80 to U+DCFF as the bytes they stand for.
std::string TextToUtf8(const Text& text, InvalidBytes invalid = InvalidBytes::Replace);
Text Utf8ToText(const std::string& bytes, InvalidBytes invalid = InvalidBytes::Replace);

// True when a name of `length` code units equals the ASCII text `ascii`,
// ignoring the letter case of a to z. Works on UTF-16 and on UTF-8 names.
template <class Char>
bool NameIs(const Char* name, std::size_t length, const char* ascii) {
  std::size_t i = 0;
  for (; i < length; ++i) {
    const char expected = ascii[i];
    if (expected == '\0') return false;
    auto c = static_cast<std::uint32_t>(name[i]);
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    char e = expected >= 'a' && expected <= 'z' ? char(expected - ('a' - 'A')) : expected;
    if (c != static_cast<unsigned char>(e)) return false;
  }
  return ascii[i] == '\0';
}
