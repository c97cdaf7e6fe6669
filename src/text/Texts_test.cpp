#include "text/Texts.h"

#include <gtest/gtest.h>

#include "double/TestSupport.h"

TEST(Texts, TrimRemovesBlanksAndControlsAtBothEndsOnly) {
  EXPECT_EQ(TrimText(u" \t\r\n\x01 a b \x1f "), u"a b");
  EXPECT_EQ(TrimText(Text(u"\0x\0", 3)), u"x");
  EXPECT_EQ(TrimText(u"\u00A0x\u00A0"), u"\u00A0x\u00A0");  // a no-break space stays
  EXPECT_EQ(TrimText(u"   "), u"");
}

TEST(Texts, LetterCaseFoldsAsciiOnly) {
  EXPECT_EQ(UpperAscii(u"rep=é"), u"REP=é");
  EXPECT_TRUE(SameIgnoringCase(u"$Recycle.Bin", u"$RECYCLE.BIN"));
  EXPECT_FALSE(SameIgnoringCase(u"é", u"É"));
  EXPECT_FALSE(SameIgnoringCase(u"ab", u"abc"));
  EXPECT_TRUE(StartsIgnoringCase(u"rep=D:", u"REP="));
  EXPECT_FALSE(StartsIgnoringCase(u"re", u"REP="));
}

TEST(Texts, NameIsComparesNativeNamesWithAnAsciiText) {
  const std::string utf8 = "DESKTOP.ini";
  EXPECT_TRUE(NameIs(utf8.data(), utf8.size(), "Desktop.ini"));
  const Text utf16 = u"desktop.INI";
  EXPECT_TRUE(NameIs(utf16.data(), utf16.size(), "Desktop.ini"));
  EXPECT_FALSE(NameIs(utf16.data(), utf16.size() - 1, "Desktop.ini"));
  EXPECT_FALSE(NameIs(utf8.data(), utf8.size(), "Desktop.in"));
  const Text accented = u"D\u00C9sktop.ini";
  EXPECT_FALSE(NameIs(accented.data(), accented.size(), "Desktop.ini"));
}

TEST(Texts, DecimalIsPlain) {
  EXPECT_EQ(DecimalText(0), u"0");
  EXPECT_EQ(DecimalText(1234567), u"1234567");
  EXPECT_EQ(DecimalText(-42), u"-42");
}

TEST(Texts, Utf8RoundTrips) {
  const Text text = u"é€\U0001F600";
  EXPECT_EQ(TextToUtf8(text), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToText(TextToUtf8(text)), text);
}

TEST(Texts, InvalidUtf8IsReplacedOrKeptByteForByte) {
  struct Case {
    std::string bytes;
    Text replaced;
  };
  const Case cases[] = {
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\xC3", u"\uFFFD"},                      // cut short
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
      {"\xED\xB2\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(U8(Utf8ToText(c.bytes)), U8(c.replaced));
    const Text kept = Utf8ToText(c.bytes, InvalidBytes::Keep);
    EXPECT_EQ(TextToUtf8(kept, InvalidBytes::Keep), c.bytes);
  }
  EXPECT_EQ(Utf8ToText("\xFF", InvalidBytes::Keep), Text(1, char16_t(0xDCFF)));
}

TEST(Texts, LoneSurrogatesBecomeQuestionMarks) {
  EXPECT_EQ(TextToUtf8(Text(1, char16_t(0xD800)) + u"x"), "?x");
  EXPECT_EQ(TextToUtf8(Text(1, char16_t(0xDC80))), "?");
  const Text pair = u"\U0001F600";
  EXPECT_EQ(WithoutLoneSurrogates(pair + Text(1, char16_t(0xDC00)) + pair.substr(0, 1) + u"a"), pair + u"??a");
}

TEST(Texts, SystemMessagesLoseTheirTrailingStopAndLineBreaks) {
  EXPECT_EQ(WithoutTrailingStop(u"Accès refusé.\r\n"), u"Accès refusé");
  EXPECT_EQ(WithoutTrailingStop(u"Fin. . \n."), u"Fin");
  EXPECT_EQ(WithoutTrailingStop(u" .x"), u" .x");  // nothing goes at the start
  EXPECT_EQ(WithoutTrailingStop(u"..."), u"");
}

TEST(Texts, PlaceholdersAreFilledOnceFromTheirFields) {
  struct Case {
    const char* what;
    Text pattern;
    Text filled;
  };
  const Case cases[] = {
      {"marks anywhere", u"{a} et {b}.{a}", u"A et B.A"},
      {"marks side by side", u"{n}{s}{s}", u"3ss"},
      {"a value holding a mark", u"\"{path}\"", u"\"x{a}y\""},
      {"a mark no field names", u"{other} {a}", u"{other} A"},
      {"not marks", u"{} { a} {a b} {a1} {a", u"{} { a} {a b} {a1} {a"},
      {"braces around a mark", u"{{a}}", u"{A}"},
      {"no marks", u"rien", u"rien"},
      {"empty", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(U8(FillPlaceholders(c.pattern, {{u"a", u"A"}, {u"b", u"B"}, {u"n", u"3"}, {u"s", u"s"},
                                              {u"path", u"x{a}y"}})),
              U8(c.filled));
  }
}
