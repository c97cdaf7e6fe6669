#include "bins/RecycleRecord.h"

#include <gtest/gtest.h>

#include "bins/BinItems.h"
#include "double/TestSupport.h"

namespace {


// Windows' two layouts: a fixed name field (version 1) or a counted name (version 2).
std::string Utf16(const Text& text) {
  std::string bytes;
  for (const char16_t unit : text) bytes += LittleEndian(unit, 2);
  return bytes;
}
std::string Version1(std::int64_t time, const Text& name = Text()) {
  std::string field = Utf16(name);
  field.resize(520, '\0');
  return LittleEndian(1, 8) + LittleEndian(1234, 8) + LittleEndian(std::uint64_t(time), 8) + field;
}
std::string Version2(std::int64_t time, std::size_t nameUnits = 20) {
  return LittleEndian(2, 8) + LittleEndian(1234, 8) + LittleEndian(std::uint64_t(time), 8) +
         LittleEndian(nameUnits, 4) + std::string(2 * nameUnits, 'a');
}
// A version 2 record of `name`, its length counting the final zero.
std::string Version2Of(std::int64_t time, std::uint64_t size, const Text& name) {
  return LittleEndian(2, 8) + LittleEndian(size, 8) + LittleEndian(std::uint64_t(time), 8) +
         LittleEndian(name.size() + 1, 4) + Utf16(name) + std::string(2, '\0');
}

constexpr std::int64_t Time = 133500000000000000;

}  // namespace

TEST(RecycleRecord, DeletionTimeOfBothVersionsAndMalformedRecords) {
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
  };
  const std::string v2 = Version2(Time);
  const Case cases[] = {
      {"version 1", Version1(Time), true},
      {"version 2", v2, true},
      {"version 2, a name longer than the first read", Version2(Time, 3000), true},
      {"version 2, only the first read of a long name", Version2(Time, 3000).substr(0, RecordReadLimit), false},
      {"version 2, the longest name", Version2(Time, LongestRecordName), true},
      {"version 2, a name longer than any path", Version2(Time, LongestRecordName + 1), false},
      {"version 2, a name length past 32 bits' half", LittleEndian(2, 8) + LittleEndian(1, 8) +
                                                          LittleEndian(Time, 8) + LittleEndian(0x80000001u, 4),
       false},
      {"empty", "", false},
      {"header only", LittleEndian(2, 8), false},
      {"cut before the time ends", v2.substr(0, 20), false},
      {"version 1 cut short", Version1(Time).substr(0, 100), false},
      {"version 1 too long", Version1(Time) + "x", false},
      {"version 2 without its name length", v2.substr(0, 24), false},
      {"version 2 cut inside its name", v2.substr(0, v2.size() - 1), false},
      {"version 2 with bytes after its name", v2 + "xx", false},
      {"version 2 with an empty name", Version2(Time, 0), false},
      {"version 3", LittleEndian(3, 8) + v2.substr(8), false},
      {"version 0", LittleEndian(0, 8) + Version1(Time).substr(8), false},
      {"a time of zero", Version2(0), false},
      {"a time past the signed range", Version2(-1), false},
      {"text", std::string(544, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int64_t time = 0;
    EXPECT_EQ(ReadDeletionTime(c.bytes, time), c.valid);
    if (c.valid) {
      EXPECT_EQ(time, Time);
    }
  }
}

// The name and size come out as the record holds them: a path of 259
// characters fills version 1's field up to its final zero, a name outside
// any ANSI code page stays UTF-16, and the name stops at its first zero.
TEST(RecycleRecord, OriginalPathAndSizeOfBothVersions) {
  const Text longest = u"C:\\" + Text(256, u'x');  // 259 characters and the zero: the whole field
  const Text foreign = u"C:\\Users\\\u0417\u043e\u044f\\\u6587\u4ef6 \U0001F600.txt";
  struct Case {
    const char* what;
    std::string bytes;
    Text path;
    std::uint64_t size;
  };
  std::string withZero = Version2Of(Time, 7, u"C:\\a");
  withZero.replace(28 + 2 * 4, 2, Utf16(u"b"));
  withZero.replace(28 + 2, 2, std::string(2, '\0'));
  const Case cases[] = {
      {"version 1, 259 characters", Version1(Time, longest), longest, 1234},
      {"version 1, outside the code page", Version1(Time, foreign), foreign, 1234},
      {"version 2, 259 characters", Version2Of(Time, 1ull << 40, longest), longest, 1ull << 40},
      {"version 2, outside the code page", Version2Of(Time, 0, foreign), foreign, 0},
      {"version 2, a zero inside", withZero, u"C", 7},
      {"version 2, a long name", Version2Of(Time, 5, Text(3000, u'n')), Text(3000, u'n'), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecycleRecord record;
    ASSERT_TRUE(ReadRecycleRecord(c.bytes, record));
    EXPECT_EQ(record.deletionTime, Time);
    EXPECT_EQ(U8(record.originalPath), U8(c.path));
    EXPECT_EQ(record.size, c.size);
    EXPECT_EQ(ClaimedRecordSize(c.bytes.substr(0, std::min(c.bytes.size(), RecordReadLimit))), c.bytes.size());
  }
  // 260 characters leave no room for the zero: the field is the name.
  RecycleRecord full;
  ASSERT_TRUE(ReadRecycleRecord(Version1(Time, Text(260, u'z')), full));
  EXPECT_EQ(full.originalPath, Text(260, u'z'));
}

TEST(BinItems, RecordsPairWithTheirContentBySuffix) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::pair<int, int>> items;  // (record, content), -1 for none
  };
  const Case cases[] = {
      {{"$IAB12.docx", "$RAB12.docx"}, {{0, 1}}},
      {{"$RAB12.docx", "$IAB12.docx"}, {{1, 0}}},
      {{"$iab12.DOCX", "$RAB12.docx"}, {{0, 1}}},                   // letter case does not matter
      {{"$IAB12.docx", "$RCD34.docx"}, {{0, -1}, {-1, 1}}},          // orphans, each on its own
      {{"desktop.ini", "$RX", "notes.txt", "$IX"}, {{3, 1}}},        // other names belong to none
      {{"$I", "$R", "$", "I1", "$X1"}, {}},                          // no suffix, no prefix
      {{"$IA", "$IA", "$RA"}, {{0, 2}, {1, -1}}},                    // a second record of one suffix
      {{"$RA", "$RA", "$IA", "$IA"}, {{2, 0}, {3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.names));
    std::vector<NativeName> names;
    for (const std::string& name : c.names) names.push_back(TextToNative(T(name)));
    std::vector<std::pair<int, int>> items;
    for (const BinItem& item : GroupItems(names))
      items.emplace_back(item.record == NoEntry ? -1 : int(item.record), item.content == NoEntry ? -1 : int(item.content));
    EXPECT_EQ(items, c.items);
  }
}
