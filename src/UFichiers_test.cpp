#include "UFichiers.h"

#include "double/TestSupport.h"

TEST(PathForms, LongPath) {
  struct Case {
    Text path, expected;
  };
  const Case cases[] = {
      {u"D:\\Data", u"\\\\?\\D:\\Data"},
      {u"D:", u"\\\\?\\D:"},
      {u"\\\\server\\share", u"\\\\?\\UNC\\server\\share"},
      {u"\\\\?\\D:\\Data", u"\\\\?\\D:\\Data"},                  // already converted
      {u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share"},
      // The device namespace: the same objects, never a server named ".".
      {u"\\\\.\\Z:\\Ecole", u"\\\\?\\Z:\\Ecole"},
      {u"\\\\.\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share"},
      {u"\\\\.\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\Eleves",
       u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\Eleves"},
      {u"\\\\.server\\share", u"\\\\?\\UNC\\.server\\share"},  // a server whose name starts with a dot
      {u"x\\\\?\\", u"\\\\?\\UNC\\\\?\\"},                        // only character 2 is looked at
      {u".", u"."},
      {u"sub", u"sub"},
      {u"sub\\dir", u"sub\\dir"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(ToLongPath(c.path)), U8(c.expected)) << U8(c.path);
}

TEST(PathForms, DisplayPath) {
  struct Case {
    Text path, expected;
  };
  const Case cases[] = {
      {u"\\\\?\\D:\\Data", u"D:\\Data"},
      {u"\\\\?\\UNC\\server\\share", u"\\\\server\\share"},
      {u"\\\\?\\unc\\srv\\x", u"\\\\srv\\x"},
      {u"\\\\?\\UnC\\srv", u"\\\\srv"},
      {u"\\\\?\\UNCX", u"UNCX"},
      {u"\\\\?\\", u""},  // the prefix alone
      {u"D:\\Data", u"D:\\Data"},
      {u"\\\\server\\share", u"\\\\server\\share"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(ToDisplayPath(c.path)), U8(c.expected)) << U8(c.path);
}

TEST(PathForms, DisplayFormOfTheLongFormGivesThePathBack) {
  for (const Text& path : {Text(u"D:\\Data"), Text(u"D:"), Text(u"\\\\srv\\share\\x y"),
                           Text(u"C:\\Élèves\\école")})
    EXPECT_EQ(U8(ToDisplayPath(ToLongPath(path))), U8(path));
}

TEST(PathForms, DotEntries) {
  EXPECT_TRUE(IsDotEntry(Text(u".")));
  EXPECT_TRUE(IsDotEntry(Text(u"..")));
  EXPECT_FALSE(IsDotEntry(Text(u"...")));
  EXPECT_FALSE(IsDotEntry(Text(u".hidden")));
  EXPECT_FALSE(IsDotEntry(Text(u"")));
  EXPECT_TRUE(IsDotEntry(std::string("..")));
}

TEST(PathForms, JoiningNeverDoublesTheSeparator) {
  const Text s(1, PathSeparator);
  EXPECT_EQ(JoinPath(u"a", u"b"), u"a" + s + u"b");
  EXPECT_EQ(JoinPath(u"a" + s, u"b"), u"a" + s + u"b");
  EXPECT_EQ(JoinPath(s, u"b"), s + u"b");
}

TEST(PathForms, SweepAndMessageForms) {
  if (WindowsPaths) {
    EXPECT_EQ(ToSweepPath(u"D:\\Data"), u"\\\\?\\D:\\Data");
    EXPECT_EQ(ToMessagePath(u"\\\\?\\D:\\Data"), u"D:\\Data");
  } else {
    // Extended-length forms exist for Windows' limit only.
    EXPECT_EQ(ToSweepPath(u"D:\\Data"), u"D:\\Data");
    EXPECT_EQ(ToMessagePath(u"\\\\?\\D:\\Data"), u"\\\\?\\D:\\Data");
  }
}

TEST(PathForms, FileNameOf) {
  if (WindowsPaths) {
    EXPECT_EQ(FileNameOf(u"C:\\Outils\\binsweep.exe"), u"binsweep.exe");
    EXPECT_EQ(FileNameOf(u"C:binsweep.exe"), u"binsweep.exe");
    EXPECT_EQ(FileNameOf(u"C:\\a/b.exe"), u"a/b.exe");  // a forward slash is no separator
  } else {
    EXPECT_EQ(FileNameOf(u"/usr/bin/binsweep"), u"binsweep");
    EXPECT_EQ(FileNameOf(u"/opt/a\\b:c"), u"a\\b:c");
  }
  EXPECT_EQ(FileNameOf(u"plain"), u"plain");
}
