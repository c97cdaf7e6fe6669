#include "text/VisibleText.h"

#include "double/TestSupport.h"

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
      {u"\x80\x85\x9F", "<80><85><9F>"},  // C1 controls: U+0085 ends a line for Unicode readers
      {u"\u00A0", "\u00A0"},              // the first character past them stays
      {u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.text));
    EXPECT_EQ(U8(WithVisibleControls(c.text)), c.shown);
  }
}

// A viewer that splits lines on U+2028 or U+2029, or an editor that honours
// the direction controls, must still show one entry as one line, in order.
TEST(VisibleControls, LineSeparatorsAndDirectionControlsShowAndTheirNeighboursStay) {
  struct Case {
    char16_t c;
    std::string shown;  // empty: the character stays as it is
  };
  const Case cases[] = {
      {u'\u2028', "<2028>"}, {u'\u2029', "<2029>"},                          // line and paragraph separators
      {u'\u061C', "<061C>"},                                                 // Arabic letter mark
      {u'\u200E', "<200E>"}, {u'\u200F', "<200F>"},                          // left-to-right, right-to-left marks
      {u'\u202A', "<202A>"}, {u'\u202B', "<202B>"}, {u'\u202C', "<202C>"},   // embeddings, their end,
      {u'\u202D', "<202D>"}, {u'\u202E', "<202E>"},                          // and the overrides
      {u'\u2066', "<2066>"}, {u'\u2067', "<2067>"}, {u'\u2068', "<2068>"},   // isolates
      {u'\u2069', "<2069>"},                                                 // and their end
      {u'\u061B', ""},  {u'\u061D', ""},  {u'\u200D', ""},  {u'\u2010', ""},  // neighbours
      {u'\u2027', ""},  {u'\u202F', ""},  {u'\u2065', ""},  {u'\u206A', ""},
      {u'\uFEFF', ""},  // invisible, but it ends no line and turns nothing around
  };
  for (const Case& c : cases) {
    const Text text = Text(u"a") + c.c + u"b";
    SCOPED_TRACE(U8(text));
    EXPECT_EQ(U8(WithVisibleControls(text)), c.shown.empty() ? U8(text) : "a" + c.shown + "b");
  }
}

// The same characters in a whole name: a forged summary on a line of its own,
// and a name turned around to hide its real end.
TEST(VisibleControls, ANameCannotForgeALineNorReverseItself) {
  const Text forged = u"x\u2028" u"20/12/2026 03:06:55 9 corbeilles vidées\u2029y";
  EXPECT_EQ(U8(WithVisibleControls(forged)), "x<2028>20/12/2026 03:06:55 9 corbeilles vidées<2029>y");
  EXPECT_EQ(U8(WithVisibleControls(u"rapport\u202Efdp.exe")), "rapport<202E>fdp.exe");
}
