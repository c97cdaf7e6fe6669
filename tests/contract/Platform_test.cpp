// The walk's services, the same cases over the in-memory double (in the
// fast unit binary) and over the real layer (in the platform binary): the
// double may say nothing the system does not.
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <map>

#include "contract/ContractTree.h"
#include "double/CodePage1252.h"
#include "platform/SystemRules.h"
#include "text/Texts.h"

namespace {

using Entries = std::map<std::string, std::uint32_t>;
using Paths = std::vector<std::string>;

NativeName Name(const std::string& utf8) { return TextToNative(Utf8ToText(utf8)); }

class PlatformContract : public ::testing::Test {
 protected:
  std::unique_ptr<ContractTree> tree = NewContractTree();
  FolderHandle top = NoFolder;

  void TearDown() override {
    if (top != NoFolder) CloseFolder(top);
    BeforeSubFolderOpens = nullptr;
  }
  void OpenTop() { ASSERT_EQ(OpenTopFolder(tree->TopPath(), top), 0u); }
  Text Below(const std::string& name) const { return tree->TopPath() + PathSeparator + Utf8ToText(name); }

  // Every entry of a folder, name to the attribute bits `mask` keeps, "." and ".." left out.
  static Entries List(FolderHandle folder, bool foldersOnly, std::uint32_t mask = AttributeDirectory) {
    Entries entries;
    FolderListing* listing = nullptr;
    EXPECT_EQ(StartListing(folder, foldersOnly, listing), 0u);
    if (listing == nullptr) return entries;
    ListedEntry entry;
    while (NextEntry(listing, entry)) {
      const std::string name = TextToUtf8(NativeToText(entry.name));
      if (name != "." && name != "..") entries[name] = entry.attributes & mask;
    }
    EndListing(listing);
    return entries;
  }
};

}  // namespace

TEST_F(PlatformContract, ListsFoldersAndFiles) {
  tree->MakeFolder("dir/sub");
  tree->MakeFile("file.txt");
  tree->MakeFile("dir/inner.txt");
  OpenTop();
  EXPECT_EQ(List(top, false), (Entries{{"dir", AttributeDirectory}, {"file.txt", 0}}));
  // A folders-only listing may leave files out, and never leaves a folder out.
  const Entries folders = List(top, true);
  EXPECT_EQ(folders.count("dir"), 1u);
  EXPECT_LE(folders.size(), 2u);
  // A folder may be listed again from its start.
  EXPECT_EQ(List(top, false).size(), 2u);
  FolderHandle dir;
  ASSERT_EQ(OpenSubFolder(top, Name("dir"), dir), 0u);
  EXPECT_EQ(List(dir, false), (Entries{{"inner.txt", 0}, {"sub", AttributeDirectory}}));
  CloseFolder(dir);
}

TEST_F(PlatformContract, AHeldFolderIsStillListedAsItself) {
  tree->MakeFolder("dir");
  OpenTop();
  FolderHandle dir;
  ASSERT_EQ(OpenSubFolder(top, Name("dir"), dir), 0u);
  FolderIdentity identity;
  ASSERT_TRUE(IdentifyFolder(dir, identity));
  bool same = false;
  EXPECT_EQ(StillListedAs(top, Name("dir"), dir, identity, same), 0u);
  EXPECT_TRUE(same);
  CloseFolder(dir);
}

TEST_F(PlatformContract, OpeningWhatIsNoFolder) {
  tree->MakeFile("file.txt");
  OpenTop();
  FolderHandle other;
  EXPECT_EQ(OpenSubFolder(top, Name("missing"), other), ErrorPathNotFound);
  EXPECT_EQ(OpenSubFolder(top, Name("file.txt"), other), ErrorNotAFolder);
  EXPECT_EQ(OpenTopFolder(Below("missing"), other), ErrorPathNotFound);
  EXPECT_NE(OpenTopFolder(Below("file.txt"), other), 0u);
}

TEST_F(PlatformContract, RemovesFilesAndEmptyFolders) {
  tree->MakeFile("full/x");
  tree->MakeFolder("empty");
  tree->MakeFile("file");
  OpenTop();
  EXPECT_EQ(DeleteFileIn(top, Name("file")), 0u);
  EXPECT_EQ(DeleteFileIn(top, Name("file")), ErrorFileNotFound);
  EXPECT_EQ(RemoveFolderIn(top, Name("empty")), 0u);
  const ErrorCode gone = RemoveFolderIn(top, Name("empty"));
  EXPECT_TRUE(gone == ErrorFileNotFound || gone == ErrorPathNotFound) << gone;
  EXPECT_EQ(RemoveFolderIn(top, Name("full")), ErrorFolderNotEmpty);
  EXPECT_EQ(tree->Paths(), (Paths{"full/", "full/x"}));
}

TEST_F(PlatformContract, HiddenAndSystemAreReadWhereTheSystemTellsThem) {
  if (!tree->MakeBin("bin")) GTEST_SKIP() << "no DOS attributes on this file system";
  OpenTop();
  const std::uint32_t both = AttributeHidden | AttributeSystem;
  EXPECT_EQ(List(top, true, both)["bin"], ListingShowsHiddenAndSystem ? both : 0u);
  ListedEntry entry;
  entry.name = Name("bin");
  entry.attributes = AttributeDirectory | (ListingShowsHiddenAndSystem ? both : 0u);
  FolderHandle bin;
  ASSERT_EQ(OpenSubFolder(top, entry.name, bin), 0u);
  EXPECT_EQ(FolderAttributes(bin, entry) & (both | AttributeDirectory), both | AttributeDirectory);
  CloseFolder(bin);
}

TEST_F(PlatformContract, AReadOnlyEntryIsRemovedByTheLayerItself) {
  // Windows clears read-only through the entry's own handle as it removes
  // it; on Linux neither the DOS attributes nor the mode stand in the way.
  tree->MakeReadOnlyFile("ro.txt");
  OpenTop();
  EXPECT_EQ(DeleteFileIn(top, Name("ro.txt")), 0u);
  EXPECT_EQ(tree->Paths(), Paths{});
}

TEST_F(PlatformContract, AFolderLinkIsListedAsOneNeverOpenedAndRemovedAlone) {
  tree->MakeFile("target/canary");
  if (!tree->MakeFolderLink("link", "target")) GTEST_SKIP() << "this system makes no links for a test";
  OpenTop();
  const std::uint32_t kind = AttributeReparsePoint | (FolderLinksListAsFolders ? AttributeDirectory : 0);
  EXPECT_EQ(List(top, false, AttributeDirectory | AttributeReparsePoint)["link"], kind);
  FolderHandle opened;
  EXPECT_EQ(OpenSubFolder(top, Name("link"), opened), ErrorLinkRefused);
  EXPECT_EQ(FolderLinksListAsFolders ? RemoveFolderIn(top, Name("link")) : DeleteFileIn(top, Name("link")), 0u);
  EXPECT_EQ(tree->Paths(), (Paths{"target/", "target/canary"}));
}

namespace {

std::string SwappedName;

bool PretendALink(FolderHandle, const NativeName& name) { return name == Name(SwappedName); }

}  // namespace

TEST_F(PlatformContract, TheSwapSeamIsCalledBeforeEveryOpening) {
  tree->MakeFolder("kept");
  tree->MakeFolder("swapped");
  OpenTop();
  SwappedName = "swapped";
  BeforeSubFolderOpens = PretendALink;
  FolderHandle opened;
  EXPECT_EQ(OpenSubFolder(top, Name("swapped"), opened), ErrorLinkRefused);
  ASSERT_EQ(OpenSubFolder(top, Name("kept"), opened), 0u);
  CloseFolder(opened);
}

TEST(PlatformTexts, TheAnsiCodePageIsTheSystemsOwn) {
  // Letters of code page 1252 in and outside Latin-1, and one it lacks.
  const Text sample = u"é€…Œ\u4E2D";
  EXPECT_EQ(EncodeCodePage1252(sample), "\xE9\x80\x85\x8C?");
  switch (AnsiCodePage()) {
    case 1252: EXPECT_EQ(EncodeAnsi(sample), EncodeCodePage1252(sample)); break;
    case 65001: EXPECT_EQ(EncodeAnsi(sample), TextToUtf8(sample)); break;
    default: GTEST_SKIP() << "code page " << AnsiCodePage();
  }
}
