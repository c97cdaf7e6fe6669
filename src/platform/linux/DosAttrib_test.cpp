// The user.DOSATTRIB values Samba and Wine write, in both their forms.
#include "platform/linux/DosAttrib.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += char(v);
  return bytes;
}

}  // namespace

TEST(DosAttrib, BothForms) {
  struct Case {
    std::string value;
    bool valid;
    std::uint32_t attributes;
  };
  const std::string v5 = Bytes({0, 0, 5, 0, 5, 0, 0, 0, 0x11, 0, 0, 0, 0x16, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  const Case cases[] = {
      {"0x16", true, 0x16},
      {std::string("0x6\0", 4), true, 0x6},
      {"0X2", true, 0x2},
      {"0x", false, 0},
      {"16", false, 0},
      {"0xZZ", false, 0},
      {"0x123456789", false, 0},
      {v5, true, 0x16},
      // Samba 3: the text, then padding to even, version 3.
      {std::string("0x16\0", 5) + Bytes({0, 3, 0, 3, 0, 0, 0, 0x1, 0, 0, 0, 0x26, 0, 0, 0}), true, 0x26},
      // Version 1 starts with the attribute word.
      {Bytes({0, 0, 1, 0, 1, 0, 0, 0, 0x06, 0, 0, 0}), true, 0x6},
      {Bytes({0, 0, 6, 0, 6, 0, 0, 0, 0x11, 0, 0, 0, 0x16, 0, 0, 0}), false, 0},  // a version above 5
      {Bytes({0, 0, 5, 0, 4, 0, 0, 0, 0x11, 0, 0, 0, 0x16, 0, 0, 0}), false, 0},  // switch and version differ
      {Bytes({0, 0, 5, 0, 5, 0, 0, 0, 0x11, 0, 0}), false, 0},                    // too short
      {"", false, 0},
  };
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    std::uint32_t attributes = 0;
    EXPECT_EQ(ParseDosAttrib(cases[i].value, attributes), cases[i].valid);
    if (cases[i].valid) {
      EXPECT_EQ(attributes, cases[i].attributes);
    }
  }
}
