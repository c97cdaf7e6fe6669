#include "walk/EntryRemoval.h"

#include "double/TestSupport.h"

class EntryRemoval : public FakePlatformTest {};

TEST_F(EntryRemoval, FilesAndFoldersAlreadyGoneCountAsRemoved) {
  FolderHandle root;
  ASSERT_EQ(OpenTopFolder(fake::TreeBase, root), 0u);
  const NativeName missing = TextToNative(u"missing");
  EXPECT_EQ(DeleteFileEntry(root, missing), 0u);
  EXPECT_EQ(RemoveFolderEntry(root, missing), 0u);
  CloseFolder(root);
}

TEST_F(EntryRemoval, ReadOnlyEntriesAreRemovedAndFullFoldersStay) {
  fake::AddFile("ro.txt", AttributeReadOnly | AttributeHidden | AttributeSystem);
  fake::AddFolder("rodir", AttributeReadOnly);
  fake::AddFile("full/x");
  fake::Find("full/x")->removeError = ErrorSharingViolation;
  FolderHandle root;
  ASSERT_EQ(OpenTopFolder(fake::TreeBase, root), 0u);
  EXPECT_EQ(DeleteFileEntry(root, TextToNative(u"ro.txt")), 0u);
  EXPECT_EQ(RemoveFolderEntry(root, TextToNative(u"rodir")), 0u);
  EXPECT_EQ(RemoveFolderEntry(root, TextToNative(u"full")), ErrorFolderNotEmpty);
  CloseFolder(root);
  EXPECT_EQ(fake::TreePaths(), (std::vector<std::string>{"full/", "full/x"}));
}
