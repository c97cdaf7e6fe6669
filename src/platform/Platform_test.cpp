// The real platform layer on real files, in a temporary folder of its own.
#include "Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "../Texts.h"
#include "ConsoleBuffers.h"
#include "RealFolderTest.h"

namespace fs = std::filesystem;

namespace {

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class RealPlatform : public RealFolderTest {
 protected:

  // Every entry of a folder, name to attributes, "." and ".." left out.
  std::map<std::string, std::uint32_t> List(FolderHandle folder, bool foldersOnly) {
    std::map<std::string, std::uint32_t> entries;
    FolderListing* listing = nullptr;
    EXPECT_EQ(StartListing(folder, foldersOnly, listing), 0u);
    if (listing == nullptr) return entries;
    ListedEntry entry;
    while (NextEntry(listing, entry)) {
      const std::string name = TextToUtf8(NativeToText(entry.name));
      if (name != "." && name != "..") entries[name] = entry.attributes & (AttributeDirectory | AttributeReparsePoint);
    }
    EndListing(listing);
    return entries;
  }
};

using Entries = std::map<std::string, std::uint32_t>;

}  // namespace

TEST_F(RealPlatform, ListsFoldersAndFiles) {
  fs::create_directories(root / "dir" / "sub");
  WriteBytes(root / "file.txt", "x");
  WriteBytes(root / "dir" / "inner.txt", "y");
  FolderHandle top;
  ASSERT_EQ(OpenTopFolder(PathText(root), top), 0u);
  EXPECT_EQ(List(top, false), (Entries{{"dir", AttributeDirectory}, {"file.txt", 0}}));
  EXPECT_EQ(List(top, true), (Entries{{"dir", AttributeDirectory}}));
  // A folder may be listed again from its start.
  EXPECT_EQ(List(top, false).size(), 2u);
  FolderHandle dir;
  ASSERT_EQ(OpenSubFolder(top, TextToNative(u"dir"), dir), 0u);
  EXPECT_EQ(List(dir, false), (Entries{{"inner.txt", 0}, {"sub", AttributeDirectory}}));
  CloseFolder(dir);
  CloseFolder(top);
}

TEST_F(RealPlatform, OpeningWhatIsNoFolder) {
  WriteBytes(root / "file.txt", "x");
  FolderHandle top, other;
  ASSERT_EQ(OpenTopFolder(PathText(root), top), 0u);
  EXPECT_EQ(OpenSubFolder(top, TextToNative(u"missing"), other), ErrorPathNotFound);
  EXPECT_EQ(OpenSubFolder(top, TextToNative(u"file.txt"), other), ErrorNotAFolder);
  EXPECT_EQ(OpenTopFolder(At("missing"), other), ErrorPathNotFound);
  EXPECT_NE(OpenTopFolder(At("file.txt"), other), 0u);
  CloseFolder(top);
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

TEST_F(RealPlatform, RemovesFilesAndEmptyFolders) {
  fs::create_directories(root / "full");
  fs::create_directories(root / "empty");
  WriteBytes(root / "full" / "x", "x");
  WriteBytes(root / "file", "x");
  FolderHandle top;
  ASSERT_EQ(OpenTopFolder(PathText(root), top), 0u);
  EXPECT_EQ(DeleteFileIn(top, TextToNative(u"file")), 0u);
  EXPECT_EQ(DeleteFileIn(top, TextToNative(u"file")), ErrorFileNotFound);
  EXPECT_EQ(RemoveFolderIn(top, TextToNative(u"empty")), 0u);
  const ErrorCode gone = RemoveFolderIn(top, TextToNative(u"empty"));
  EXPECT_TRUE(gone == ErrorFileNotFound || gone == ErrorPathNotFound) << gone;
  EXPECT_EQ(RemoveFolderIn(top, TextToNative(u"full")), ErrorFolderNotEmpty);
  CloseFolder(top);
  EXPECT_TRUE(fs::exists(root / "full" / "x"));
  EXPECT_FALSE(fs::exists(root / "file"));
}

TEST_F(RealPlatform, WholeFiles) {
  std::string bytes = "stale";
  EXPECT_EQ(ReadWholeFile(At("day.log"), bytes), FileOutcome::Absent);
  EXPECT_EQ(bytes, "");
  const std::string content("a\r\n\0\xFF", 5);
  EXPECT_EQ(ReplaceFileWith(At("day.log.tmp"), At("day.log"), content), FileOutcome::Done);
  EXPECT_EQ(ReadWholeFile(At("day.log"), bytes), FileOutcome::Done);
  EXPECT_EQ(bytes, content);
  EXPECT_EQ(ReplaceFileWith(At("day.log.tmp"), At("day.log"), "new"), FileOutcome::Done);
  EXPECT_EQ(ReadWholeFile(At("day.log"), bytes), FileOutcome::Done);
  EXPECT_EQ(bytes, "new");
  EXPECT_FALSE(fs::exists(root / "day.log.tmp"));
  EXPECT_EQ(CreateNewFile(At("side.log"), "s"), FileOutcome::Done);
  EXPECT_EQ(CreateNewFile(At("side.log"), "t"), FileOutcome::Failed);
  EXPECT_EQ(ReplaceFileWith(At("no/such.tmp"), At("no/such"), "x"), FileOutcome::Failed);
  fs::create_directories(root / "folder.log");
  EXPECT_NE(ReadWholeFile(At("folder.log"), bytes), FileOutcome::Done);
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
  EXPECT_FALSE(SystemMessage(ErrorAccessDenied).empty());
  EXPECT_FALSE(SystemMessage(ErrorPathNotFound).empty());
  const LocalTime now = ReadLocalTime();
  EXPECT_GE(now.year, 2024);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.day >= 1 && now.day <= 31);
  EXPECT_TRUE(now.hour >= 0 && now.hour <= 23 && now.minute >= 0 && now.minute <= 59);
  EXPECT_FALSE(ExecutablePath().empty());
}

TEST(ConsoleBuffers, RedirectedOutputGoesOutInBlocksOf128Bytes) {
  ConsoleState redirected;
  EXPECT_EQ(OutputToWrite(redirected, std::string(100, 'a')), "");
  EXPECT_EQ(OutputToWrite(redirected, std::string(200, 'b')), std::string(100, 'a') + std::string(156, 'b'));
  EXPECT_EQ(HeldToWrite(redirected), std::string(44, 'b'));
  EXPECT_EQ(HeldToWrite(redirected), "");
  ConsoleState console;
  console.outputIsConsole = true;
  EXPECT_EQ(OutputToWrite(console, "?"), "?");
}

TEST(ConsoleBuffers, InputLines) {
  ConsoleState console;
  std::vector<std::string> pieces = {"y\r", "\nn", "o\r\n\r\nx\ry", std::string(300000, 'z'), "\nlast"};
  std::size_t next = 0;
  auto readMore = [&] {
    if (next == pieces.size()) return false;
    console.input += pieces[next++];
    return true;
  };
  std::string line;
  const std::vector<std::string> expected = {"y", "no", "", "xy" + std::string(300000, 'z'), "last"};
  for (const std::string& wanted : expected) {
    ASSERT_TRUE(TakeInputLine(console, readMore, line));
    EXPECT_EQ(line, wanted);
  }
  EXPECT_FALSE(TakeInputLine(console, readMore, line));
  EXPECT_EQ(line, "");
  console.input = "after the end";  // the end stays the end
  EXPECT_FALSE(TakeInputLine(console, readMore, line));
}
