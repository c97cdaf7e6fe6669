// Linux: the locale's character set, converted with iconv; file names are
// bytes, decoded from UTF-8 with every invalid byte kept as a lone surrogate.
#include "platform/linux/LinuxLocale.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <vector>

#include "text/Texts.h"

namespace {

bool LocaleIsUtf8 = true;
std::string LocaleCharset = "UTF-8";

// Converts with iconv; each character that cannot be converted becomes `fallback`.
std::string Iconv(const std::string& input, const char* to, const char* from,
                  const std::string& fallback) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return input;
  std::string out;
  std::vector<char> buffer(4096);
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  while (inLeft > 0) {
    char* o = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t result = iconv(converter, &in, &inLeft, &o, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out += fallback;
      // Skip one character of the input: a whole UTF-8 sequence, or one byte.
      std::size_t skip = 1;
      if (std::strcmp(from, "UTF-8") == 0)
        while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
      in += skip;
      inLeft -= skip;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(converter);
  return out;
}

}  // namespace

void ReadLocaleCharset() {
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  const std::string codeset = nl_langinfo(CODESET);
  const bool plain = ctype == nullptr || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0;
  LocaleIsUtf8 = plain || codeset == "UTF-8" || codeset == "utf8";
  LocaleCharset = LocaleIsUtf8 ? "UTF-8" : codeset;
}

std::string EncodeForLocale(const Text& text) {
  const std::string utf8 = TextToUtf8(text);
  return LocaleIsUtf8 ? utf8 : Iconv(utf8, LocaleCharset.c_str(), "UTF-8", "?");
}

Text DecodeFromLocale(const std::string& bytes) {
  return Utf8ToText(LocaleIsUtf8 ? bytes : Iconv(bytes, "UTF-8", LocaleCharset.c_str(), "\xEF\xBF\xBD"));
}

std::string NativePath(const Text& path) { return TextToUtf8(path, InvalidBytes::Keep); }

std::uint32_t AnsiCodePage() {
  if (LocaleIsUtf8) return 65001;
  if (LocaleCharset == "ISO-8859-1") return 28591;
  if (LocaleCharset == "ISO-8859-15") return 28605;
  if (LocaleCharset == "CP1252") return 1252;
  return 0;
}

std::string EncodeAnsi(const Text& text) { return EncodeForLocale(text); }

Text NativeToText(const NativeName& name) { return Utf8ToText(name, InvalidBytes::Keep); }

NativeName TextToNative(const Text& text) { return TextToUtf8(text, InvalidBytes::Keep); }
