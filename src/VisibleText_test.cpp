#include "VisibleText.h"

#include "TestSupport.h"

TEST(VisibleControls, EveryControlCharacterShowsAndNothingElseChanges) {
  struct Case {
    std::u16string text;
    std::string shown;
  };
  const Case cases[] = {
      {u"a\r\nb", "a<0D><0A>b"},
      {u"\t", "<09>"},
      {u"x\x7Fy", "x<7F>y"},
      {std::u16string(u"a\0b", 3), "a<00>b"},
      {u"\x1F\x01", "<1F><01>"},
      {u" ~é\u2215", " ~é\u2215"},  // the blank, the last ASCII character and others stay
      {u"\x80\x9F", "\xC2\x80\xC2\x9F"},  // C1 controls are no line end in any code page the log uses
      {u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.text));
    EXPECT_EQ(U8(WithVisibleControls(c.text)), c.shown);
  }
}
