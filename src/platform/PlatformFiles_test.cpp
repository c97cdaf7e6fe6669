// The real layer's whole files, lock, texts and clock, on real files in a
// temporary folder of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "contract/RealFolderTest.h"
#include "log/DayFileReplace.h"
#include "platform/Platform.h"
#include "text/ErrorTexts.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MiB = 1 << 20;

using RealPlatform = RealFolderTest;

}  // namespace

TEST_F(RealPlatform, WholeFiles) {
  std::string bytes = "stale";
  EXPECT_EQ(ReadWholeFile(At("day.log"), MiB, bytes), FileOutcome::Absent);
  EXPECT_EQ(bytes, "");
  const std::string content("a\r\n\0\xFF", 5);
  EXPECT_EQ(ReplaceDayFile(At("day.log"), content), FileOutcome::Done);
  EXPECT_EQ(ReadWholeFile(At("day.log"), MiB, bytes), FileOutcome::Done);
  EXPECT_EQ(bytes, content);
  // A file of the limit's size or larger is not read.
  EXPECT_EQ(ReadWholeFile(At("day.log"), content.size(), bytes), FileOutcome::TooLarge);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(ReadWholeFile(At("day.log"), content.size() + 1, bytes), FileOutcome::Done);
  EXPECT_EQ(ReplaceDayFile(At("day.log"), "new"), FileOutcome::Done);
  EXPECT_EQ(ReadWholeFile(At("day.log"), MiB, bytes), FileOutcome::Done);
  EXPECT_EQ(bytes, "new");
  EXPECT_FALSE(fs::exists(root / "day.log.tmp"));
  EXPECT_EQ(CreateNewFile(At("side.log"), "s"), FileOutcome::Done);
  EXPECT_EQ(CreateNewFile(At("side.log"), "t"), FileOutcome::Failed);
  EXPECT_EQ(ReplaceDayFile(At("no/such"), "x"), FileOutcome::Failed);
  fs::create_directories(root / "folder.log");
  EXPECT_NE(ReadWholeFile(At("folder.log"), MiB, bytes), FileOutcome::Done);
}

TEST_F(RealPlatform, ALockIsHeldByOneAtATime) {
  LockHandle first, second;
  ASSERT_EQ(TryLock(At("day.log.lock"), first), FileOutcome::Done);
  EXPECT_EQ(TryLock(At("day.log.lock"), second), FileOutcome::Busy);
  Unlock(At("day.log.lock"), first);
  EXPECT_FALSE(fs::exists(root / "day.log.lock"));
  ASSERT_EQ(TryLock(At("day.log.lock"), second), FileOutcome::Done);
  Unlock(At("day.log.lock"), second);
  EXPECT_EQ(TryLock(At("no/such.lock"), first), FileOutcome::Failed);
}

TEST_F(RealPlatform, SystemTextsAndTime) {
  // Every code the layer gives has a text, the system's or the program's.
  for (ErrorCode code : {ErrorFileNotFound, ErrorPathNotFound, ErrorAccessDenied, ErrorSharingViolation,
                         ErrorFolderNotEmpty, ErrorNotAFolder, ErrorLinkRefused}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(ErrorText(code).empty());
  }
  const LocalTime now = ReadLocalTime();
  EXPECT_GE(now.year, 2024);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.day >= 1 && now.day <= 31);
  EXPECT_TRUE(now.hour >= 0 && now.hour <= 23 && now.minute >= 0 && now.minute <= 59);
  EXPECT_FALSE(ExecutablePath().empty());
  EXPECT_GE(UsableProcessors(), 1u);
}

TEST_F(RealPlatform, AFolderKeepsItsIdentityWhereverItIsMoved) {
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  FolderHandle top, a, b, again;
  ASSERT_EQ(OpenTopFolder(PathText(root), top), 0u);
  ASSERT_EQ(OpenSubFolder(top, TextToNative(u"a"), a), 0u);
  ASSERT_EQ(OpenSubFolder(top, TextToNative(u"b"), b), 0u);
  FolderIdentity ofA, ofB, ofTop, moved;
  ASSERT_TRUE(IdentifyFolder(a, ofA));
  ASSERT_TRUE(IdentifyFolder(b, ofB));
  ASSERT_TRUE(IdentifyFolder(top, ofTop));
  EXPECT_FALSE(ofA == ofB);
  EXPECT_FALSE(ofA == ofTop);
  CloseFolder(a);
  fs::rename(root / "a", root / "b" / "a");
  ASSERT_EQ(OpenSubFolder(b, TextToNative(u"a"), again), 0u);
  ASSERT_TRUE(IdentifyFolder(again, moved));
  EXPECT_TRUE(moved == ofA);
  CloseFolder(again);
  CloseFolder(b);
  CloseFolder(top);
}

namespace {

// The listed entry `name` of `folder`, as the walk would hand it on.
bool Listed(FolderHandle folder, const std::string& name, ListedEntry& found) {
  FolderListing* listing = nullptr;
  if (StartListing(folder, false, listing) != 0) return false;
  ListedEntry entry;
  bool seen = false;
  while (!seen && NextEntry(listing, entry)) seen = entry.name == TextToNative(Utf8ToText(name));
  EndListing(listing);
  if (seen) found = entry;
  return seen;
}

}  // namespace

TEST_F(RealPlatform, WhatAnEntryHoldsIsReadFromItsFolder) {
  {
    std::ofstream record(root / "$IA.txt", std::ios::binary);
    record << std::string(5000, 'r');
  }
  fs::create_directories(root / "$RA");
  FolderHandle folder = NoFolder;
  ASSERT_EQ(OpenTopFolder(PathText(root), folder), 0u);
  const std::int64_t before = CurrentFileTime();

  ListedEntry entry;
  ASSERT_TRUE(Listed(folder, "$IA.txt", entry));
  std::uint64_t size = 0;
  EXPECT_EQ(FileSizeIn(folder, entry, size), 0u);
  EXPECT_EQ(size, 5000u);
  // No more than asked for is read.
  std::string bytes;
  EXPECT_EQ(ReadFileStartIn(folder, entry.name, 4096, bytes), 0u);
  EXPECT_EQ(bytes, std::string(4096, 'r'));
  // Just written: its change time is the clock's, give or take the file system's steps.
  std::int64_t changed = 0;
  EXPECT_EQ(ChangeTimeIn(folder, entry.name, changed), 0u);
  EXPECT_LT(std::abs(changed - before), 10LL * 60 * 10000000);
  // A folder is no file to read; an entry that is not there has no time.
  EXPECT_NE(ReadFileStartIn(folder, TextToNative(u"$RA"), 4096, bytes), 0u);
  EXPECT_EQ(bytes, "");
  EXPECT_NE(ChangeTimeIn(folder, TextToNative(u"absent"), changed), 0u);
  EXPECT_NE(ReadFileStartIn(folder, TextToNative(u"absent"), 4096, bytes), 0u);
  CloseFolder(folder);

  EXPECT_TRUE(IsExistingFolder(PathText(root)));
  EXPECT_FALSE(IsExistingFolder(At("$IA.txt")));
  EXPECT_FALSE(IsExistingFolder(At("absent")));
  // The steady clock goes on with time, in steps as coarse as Windows' 16 ms.
  const std::uint64_t first = SteadyMilliseconds();
  PauseMilliseconds(60);
  EXPECT_GE(SteadyMilliseconds(), first + 30);
}

namespace {

std::tuple<int, int, int, int, int, int> Ordered(const LocalTime& t) {
  return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}

}  // namespace

// A record's deletion time is shown as the local time of that moment: now,
// taken as a FILETIME, is the local time read around it.
TEST(RealClock, LocalTimeOfAFileTimeIsThatMomentsLocalTime) {
  const LocalTime before = ReadLocalTime();
  LocalTime of{};
  ASSERT_TRUE(LocalTimeOfFileTime(CurrentFileTime(), of));
  const LocalTime after = ReadLocalTime();
  EXPECT_LE(Ordered(before), Ordered(of));
  EXPECT_LE(Ordered(of), Ordered(after));
  EXPECT_FALSE(LocalTimeOfFileTime(-1, of));
  // Whole seconds, never rounded up to the next.
  ASSERT_TRUE(LocalTimeOfFileTime(CurrentFileTime() / 10000000 * 10000000 + 9999999, of));
  LocalTime whole{};
  ASSERT_TRUE(LocalTimeOfFileTime(CurrentFileTime() / 10000000 * 10000000, whole));
  EXPECT_TRUE(Ordered(of) == Ordered(whole) || Ordered(whole) > Ordered(of));
}
