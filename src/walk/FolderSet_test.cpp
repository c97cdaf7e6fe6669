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
  // Compact: well under 32 bytes a folder.
  EXPECT_LE(set.slots.capacity() * sizeof(std::uint64_t), 300001u * 32);
  ClearFolders(set);
  EXPECT_TRUE(AddFolder(set, {8, 3}));
}
