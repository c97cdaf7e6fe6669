#include "platform/linux/DosAttrib.h"

namespace {

std::uint32_t ReadLittleEndian(const std::string& bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

bool ParseHexText(const std::string& text, std::uint32_t& value) {
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    return false;
  value = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    value = value << 4 | std::uint32_t(digit);
  }
  return true;
}


}  // namespace

bool ParseDosAttrib(const std::string& value, std::uint32_t& attributes) {
  const std::size_t nul = value.find('\0');
  if (nul == std::string::npos || nul + 1 == value.size())
    return ParseHexText(value.substr(0, nul), attributes);  // the text form
  // The binary form: text, padding to even, version, version again, padding to 4.
  std::size_t at = nul + 1;
  at += at % 2;
  if (at + 4 > value.size()) return false;
  const std::uint32_t version = ReadLittleEndian(value, at, 2);
  if (ReadLittleEndian(value, at + 2, 2) != version || version < 1 || version > 5) return false;
  at += 4;
  at = (at + 3) / 4 * 4;
  if (version > 1) at += 4;  // the flags word
  if (at + 4 > value.size()) return false;
  attributes = ReadLittleEndian(value, at, 4);
  return true;
}
