// What the Windows layer relies on in the system, as far as Wine shows it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../Texts.h"
#include "Platform.h"
#include "RealFolderTest.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MiB = 1 << 20;

using WindowsFolder = RealFolderTest;

HANDLE HoldWithoutSharing(const Text& path) {
  return CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TEST_F(WindowsFolder, AFileHeldElsewhereIsBusy) {
  std::ofstream(root / "held.log") << "x";
  HANDLE held = HoldWithoutSharing(At("held.log"));
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string bytes;
  EXPECT_EQ(ReadWholeFile(At("held.log"), MiB, bytes), FileOutcome::Busy);
  EXPECT_EQ(ReplaceFileWith(At("held.tmp"), At("held.log"), "y"), FileOutcome::Busy);
  FolderHandle top;
  ASSERT_EQ(OpenTopFolder(PathText(root), top), 0u);
  EXPECT_EQ(DeleteFileIn(top, TextToNative(u"held.log")), ErrorSharingViolation);
  CloseFolder(top);
  CloseHandle(held);
  EXPECT_EQ(ReadWholeFile(At("held.log"), MiB, bytes), FileOutcome::Done);
  EXPECT_EQ(bytes, "x");
}

TEST_F(WindowsFolder, AnOpenFolderCannotBeRenamed) {
  fs::create_directories(root / "sub");
  FolderHandle top, sub;
  ASSERT_EQ(OpenTopFolder(PathText(root), top), 0u);
  ASSERT_EQ(OpenSubFolder(top, TextToNative(u"sub"), sub), 0u);
  EXPECT_FALSE(MoveFileW(reinterpret_cast<const wchar_t*>(At("sub").c_str()),
                         reinterpret_cast<const wchar_t*>(At("moved").c_str())));
  CloseFolder(sub);
  EXPECT_TRUE(MoveFileW(reinterpret_cast<const wchar_t*>(At("sub").c_str()),
                        reinterpret_cast<const wchar_t*>(At("moved").c_str())));
  CloseFolder(top);
}

TEST_F(WindowsFolder, ReadOnlyEntriesNeedTheirAttributesCleared) {
  std::ofstream(root / "ro.txt") << "x";
  ASSERT_TRUE(SetFileAttributesW(reinterpret_cast<const wchar_t*>(At("ro.txt").c_str()),
                                 FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  FolderHandle top;
  ASSERT_EQ(OpenTopFolder(PathText(root), top), 0u);
  EXPECT_EQ(DeleteFileIn(top, TextToNative(u"ro.txt")), ErrorAccessDenied);
  EXPECT_TRUE(ClearAttributesIn(top, TextToNative(u"ro.txt"), 0));
  EXPECT_EQ(DeleteFileIn(top, TextToNative(u"ro.txt")), 0u);
  CloseFolder(top);
}

TEST_F(WindowsFolder, ExtendedLengthPathsAndDriveRoots) {
  fs::create_directories(root / "a");
  FolderHandle folder;
  ASSERT_EQ(OpenTopFolder(u"\\\\?\\" + PathText(root), folder), 0u);
  CloseFolder(folder);
  // \\?\Z: is the volume; the walk opens its root folder instead.
  ASSERT_EQ(OpenTopFolder(u"\\\\?\\Z:", folder), 0u);
  FolderListing* listing = nullptr;
  ASSERT_EQ(StartListing(folder, true, listing), 0u);
  ListedEntry entry;
  EXPECT_TRUE(NextEntry(listing, entry));
  EndListing(listing);
  CloseFolder(folder);
}

TEST(WindowsTexts, SystemMessagesAndCodePage) {
  EXPECT_FALSE(SystemMessage(2).empty());
  EXPECT_TRUE(SystemMessage(0x2000FFFF).empty());
  // The code page the log is written in is the system's, whichever it is;
  // the contract tests check its table.
  EXPECT_EQ(AnsiCodePage(), GetACP());
}
