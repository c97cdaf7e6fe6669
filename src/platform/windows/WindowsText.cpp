// The Windows layer's texts: code pages, system messages, entry names.
#include "platform/Platform.h"
#include "platform/windows/WindowsDetails.h"
#include "text/Texts.h"

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Code pages whose conversions take no flags but the one for invalid input,
// and neither a default character nor its report: UTF-8 and UTF-7, GB18030,
// HZ-GB2312, the ISO-2022 pages, ISCII and Symbol. Any other value is refused.
bool TakesNoFlags(UINT codePage) {
  return codePage == CP_UTF8 || codePage == CP_UTF7 || codePage == 42 || codePage == 52936 || codePage == 54936 ||
         (codePage >= 50220 && codePage <= 50229) || (codePage >= 57002 && codePage <= 57011);
}

// Appends `units` of `text` written in `codePage` to `out`, without any best
// fit where the code page takes flags; false when the system refused.
// `usedDefault`, where the code page reports it, tells whether a character
// became the default one.
bool Convert(const wchar_t* text, int units, UINT codePage, std::string& out, BOOL* usedDefault) {
  const bool plain = TakesNoFlags(codePage);
  const DWORD flags = plain ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL* report = plain ? nullptr : usedDefault;
  const auto toBytes = CodePageConversions().toBytes;
  const int size = toBytes(codePage, flags, text, units, nullptr, 0, nullptr, report);
  if (size <= 0) return false;
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(size));
  if (toBytes(codePage, flags, text, units, &out[start], size, nullptr, report) == size) return true;
  out.resize(start);
  return false;
}

// Whether `codePage` has the character of a surrogate pair: the system says
// so where the code page reports its default character, else the bytes read
// back tell.
bool PairConverts(const Text& pair, UINT codePage) {
  std::string bytes;
  BOOL usedDefault = FALSE;
  if (!Convert(Wide(pair), 2, codePage, bytes, &usedDefault)) return false;
  if (!TakesNoFlags(codePage)) return !usedDefault;
  return DecodeFrom(bytes, codePage) == pair;
}

// A surrogate pair the code page lacks would come out as two default
// characters: each such pair is replaced by one "?" beforehand.
Text PairsAsOneCharacter(const Text& text, UINT codePage) {
  Text out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      const Text pair = text.substr(i, 2);
      out += PairConverts(pair, codePage) ? pair : Text(u"?");
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool HasSurrogate(const Text& text) {
  for (char16_t c : text)
    if (IsHighSurrogate(c) || IsLowSurrogate(c)) return true;
  return false;
}

}  // namespace

CodePageCalls& CodePageConversions() {
  static CodePageCalls calls{&WideCharToMultiByte, &MultiByteToWideChar};
  return calls;
}

std::string EncodeIn(const Text& text, UINT codePage) {
  if (text.empty()) return std::string();
  // The ANSI code page may itself be UTF-8, which takes no flags.
  if (codePage == CP_ACP) codePage = GetACP();
  // A lone surrogate is no character: UTF-8 and GB18030 would write U+FFFD
  // for it, the program writes the default character.
  Text clean = WithoutLoneSurrogates(text);
  if (codePage != CP_UTF8 && HasSurrogate(clean)) clean = PairsAsOneCharacter(clean, codePage);
  std::string out;
  if (!Convert(Wide(clean), static_cast<int>(clean.size()), codePage, out, nullptr))
    return std::string(clean.size(), '?');
  return out;
}

Text DecodeFrom(const std::string& bytes, UINT codePage) {
  if (bytes.empty()) return Text();
  const auto toWide = CodePageConversions().toWide;
  const int length = static_cast<int>(bytes.size());
  const int size = toWide(codePage, 0, bytes.data(), length, nullptr, 0);
  if (size <= 0) return Utf8ToText(bytes);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  if (toWide(codePage, 0, bytes.data(), length, &out[0], size) != size) return Utf8ToText(bytes);
  return FromWide(out.data(), out.size());
}

std::uint32_t AnsiCodePage() { return GetACP(); }

std::string EncodeAnsi(const Text& text) { return EncodeIn(text, CP_ACP); }

Text SystemMessage(ErrorCode code) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
  const DWORD length = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  Text text = length == 0 || buffer == nullptr ? Text() : FromWide(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  return text;
}

Text NativeToText(const NativeName& name) { return FromWide(name.data(), name.size()); }

NativeName TextToNative(const Text& text) {
  return NativeName(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}
