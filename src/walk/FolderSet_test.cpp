#include "walk/FolderSet.h"

#include <gtest/gtest.h>

TEST(FolderSet, EachFolderIsNewOnceWhateverItsVolumeAndNumber) {
  FolderSet set;
  // Enough to make the table grow many times; numbers in runs, as file systems give them.
  for (std::uint64_t file = 1; file <= 300000; ++file) ASSERT_TRUE(AddFolder(set, {7, file * 3})) << file;
  for (std::uint64_t file = 1; file <= 300000; ++file) ASSERT_FALSE(AddFolder(set, {7, file * 3})) << file;
  EXPECT_TRUE(AddFolder(set, {7, 1}));
  EXPECT_TRUE(AddFolder(set, {7, 0}));
  EXPECT_FALSE(AddFolder(set, {7, 0}));
  // The same number on another volume is another folder.
  EXPECT_TRUE(AddFolder(set, {8, 3}));
  EXPECT_FALSE(AddFolder(set, {8, 3}));
  // Compact: 64-bit numbers take a word a slot, well under 16 bytes a folder.
  EXPECT_LE(set.words.capacity() * sizeof(std::uint64_t), 300001u * 16);
  ClearFolders(set);
  EXPECT_TRUE(AddFolder(set, {8, 3}));
}

TEST(FolderSet, NumbersOfTwoWidthsAreTwoFolders) {
  for (const bool wideFirst : {false, true}) {
    SCOPED_TRACE(wideFirst ? "128-bit numbers first" : "64-bit numbers first");
    FolderSet set;
    const FolderIdentity narrow{7, NarrowFileId(5)};
    const FolderIdentity wide{7, WideFileId(5, 0)};
    EXPECT_TRUE(AddFolder(set, wideFirst ? wide : narrow));
    EXPECT_TRUE(AddFolder(set, wideFirst ? narrow : wide));
    EXPECT_FALSE(AddFolder(set, narrow));
    EXPECT_FALSE(AddFolder(set, wide));
    // 128-bit numbers alike in one half only are two folders.
    for (std::uint64_t high = 1; high <= 3000; ++high) ASSERT_TRUE(AddFolder(set, {7, WideFileId(5, high)})) << high;
    for (std::uint64_t high = 1; high <= 3000; ++high) ASSERT_FALSE(AddFolder(set, {7, WideFileId(5, high)})) << high;
    EXPECT_TRUE(AddFolder(set, {7, WideFileId(6, 1)}));
  }
}

// A walk spreads its folders over many sets, so a set of a few folders must cost little.
TEST(FolderSet, AFewFoldersTakeLittleRoom) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "128-bit numbers" : "64-bit numbers");
    FolderSet set;
    for (std::uint64_t file = 1; file <= 10; ++file)
      ASSERT_TRUE(AddFolder(set, {7, wide ? WideFileId(file, file) : NarrowFileId(file)}));
    EXPECT_LE(set.words.capacity() * sizeof(std::uint64_t), 1024u);
    for (std::uint64_t file = 1; file <= 10; ++file)
      EXPECT_FALSE(AddFolder(set, {7, wide ? WideFileId(file, file) : NarrowFileId(file)}));
  }
}
