// What the Windows layer relies on in the system, as far as Wine shows it.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../DayFileReplace.h"
#include "../Texts.h"
#include "Platform.h"
#include "RealFolderTest.h"
#include "WindowsDetails.h"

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
  EXPECT_EQ(ReplaceDayFile(At("held.log"), "y"), FileOutcome::Busy);
  FolderHandle top;
  ASSERT_EQ(OpenTopFolder(PathText(root), top), 0u);
  EXPECT_EQ(DeleteFileIn(top, TextToNative(u"held.log")), ErrorSharingViolation);
  CloseFolder(top);
  CloseHandle(held);
  EXPECT_EQ(ReadWholeFile(At("held.log"), MiB, bytes), FileOutcome::Done);
  EXPECT_EQ(bytes, "x");
}

namespace {

// The file's DACL in the system's own text form; empty when it cannot be read.
std::wstring DaclText(const Text& path) {
  DWORD size = 0;
  GetFileSecurityW(Wide(path), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<char> descriptor(size);
  if (size == 0 || !GetFileSecurityW(Wide(path), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size))
    return std::wstring();
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text, nullptr))
    return std::wstring();
  std::wstring dacl(text);
  LocalFree(text);
  return dacl;
}

bool SetDacl(const Text& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) return false;
  const bool set = SetFileSecurityW(Wide(path), DACL_SECURITY_INFORMATION, descriptor) != 0;
  LocalFree(descriptor);
  return set;
}

}  // namespace

TEST_F(WindowsFolder, TheReplaceKeepsTheDayFilesAcl) {
  std::ofstream(root / "day.log") << "old\r\n";
  // Protected, so that the folder's inherited entries are not in it: the
  // administrators may do all, the users only read. The system gives it back
  // in this very form.
  const std::wstring restricted = L"D:P(A;;FA;;;BA)(A;;FR;;;BU)";
  ASSERT_TRUE(SetDacl(At("day.log"), restricted.c_str()));
  if (DaclText(At("day.log")) != restricted)
    GTEST_SKIP() << "no DACL is kept as set here: Wine maps it onto the Unix mode bits, which its "
                    "ReplaceFileW does not carry over (the double's replace keeps it as ReplaceFileW does)";
  ASSERT_EQ(ReplaceDayFile(At("day.log"), "old\r\nnew\r\n"), FileOutcome::Done);
  std::string bytes;
  EXPECT_EQ(ReadWholeFile(At("day.log"), MiB, bytes), FileOutcome::Done);
  EXPECT_EQ(bytes, "old\r\nnew\r\n");
  EXPECT_EQ(DaclText(At("day.log")), restricted);
  EXPECT_FALSE(fs::exists(root / "day.log.tmp"));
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

TEST_F(WindowsFolder, ReadOnlyEntriesAreRemovedThroughTheirOwnHandle) {
  std::ofstream(root / "ro.txt") << "x";
  fs::create_directories(root / "ro-folder");
  ASSERT_TRUE(SetFileAttributesW(Wide(At("ro.txt")), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesW(Wide(At("ro-folder")), FILE_ATTRIBUTE_READONLY));
  FolderHandle top;
  ASSERT_EQ(OpenTopFolder(PathText(root), top), 0u);
  EXPECT_EQ(DeleteFileIn(top, TextToNative(u"ro.txt")), 0u);
  EXPECT_EQ(RemoveFolderIn(top, TextToNative(u"ro-folder")), 0u);
  CloseFolder(top);
  EXPECT_FALSE(fs::exists(root / "ro.txt"));
  EXPECT_FALSE(fs::exists(root / "ro-folder"));
}

TEST_F(WindowsFolder, AHardLinkGoesAndTheFilesOtherNameStaysReadOnly) {
  fs::create_directories(root / "bin");
  std::ofstream(root / "exam.docx") << "copie";
  ASSERT_TRUE(SetFileAttributesW(Wide(At("exam.docx")), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateHardLinkW(Wide(At("bin/lien.docx")), Wide(At("exam.docx")), nullptr));
  FolderHandle top, bin;
  ASSERT_EQ(OpenTopFolder(PathText(root), top), 0u);
  ASSERT_EQ(OpenSubFolder(top, TextToNative(u"bin"), bin), 0u);
  EXPECT_EQ(DeleteFileIn(bin, TextToNative(u"lien.docx")), 0u);
  CloseFolder(bin);
  CloseFolder(top);
  EXPECT_FALSE(fs::exists(root / "bin" / "lien.docx"));
  EXPECT_EQ(GetFileAttributesW(Wide(At("exam.docx"))) & FILE_ATTRIBUTE_READONLY, DWORD(FILE_ATTRIBUTE_READONLY));
  std::string content;
  std::getline(std::ifstream(root / "exam.docx"), content);
  EXPECT_EQ(content, "copie");
}

TEST_F(WindowsFolder, AFolderIsOpenedOnlyAsTheOneListed) {
  fs::create_directories(root / "sub");
  fs::create_directories(root / "other");
  FolderHandle top, sub;
  ASSERT_EQ(OpenTopFolder(PathText(root), top), 0u);
  std::map<std::string, std::uint64_t> ids;
  FolderListing* listing = nullptr;
  ASSERT_EQ(StartListing(top, true, listing), 0u);
  ListedEntry entry;
  while (NextEntry(listing, entry)) ids[TextToUtf8(NativeToText(entry.name))] = entry.id;
  EXPECT_EQ(ListingError(listing), 0u);
  EndListing(listing);
  ASSERT_NE(ids["sub"], 0u);
  ASSERT_NE(ids["sub"], ids["other"]);
  EXPECT_EQ(OpenSubFolder(top, TextToNative(u"sub"), sub, ids["other"]), ErrorLinkRefused);
  ASSERT_EQ(OpenSubFolder(top, TextToNative(u"sub"), sub, ids["sub"]), 0u);
  CloseFolder(sub);
  CloseFolder(top);
}

TEST_F(WindowsFolder, ANameIsOpenedExactlyAsListed) {
  // Only an extended-length path makes a name with a trailing dot; the
  // system's path rules would drop it, and "a." would stand for "a".
  std::ofstream(root / "a") << "plain";
  HANDLE dotted = CreateFileW(Wide(u"\\\\?\\" + At("a.")), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(dotted, INVALID_HANDLE_VALUE);
  CloseHandle(dotted);
  FolderHandle top;
  ASSERT_EQ(OpenTopFolder(PathText(root), top), 0u);
  EXPECT_EQ(DeleteFileIn(top, TextToNative(u"a.")), 0u);
  EXPECT_EQ(DeleteFileIn(top, TextToNative(u"a.")), ErrorFileNotFound);
  CloseFolder(top);
  EXPECT_TRUE(fs::exists(root / "a"));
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

// The processors the process may use are those of its affinity mask, not
// the machine's.
TEST(WindowsProcess, UsableProcessorsFollowTheAffinityMask) {
  DWORD_PTR saved = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &saved, &system));
  if (saved == 0) GTEST_SKIP() << "a process across processor groups has no mask";
  std::vector<DWORD_PTR> allowed;
  for (DWORD_PTR bit = 1; bit != 0; bit <<= 1)
    if ((saved & bit) != 0) allowed.push_back(bit);
  DWORD_PTR pinned = 0;
  bool pinnedEach = true;
  for (std::size_t n = 1; n <= 2 && n <= allowed.size() && pinnedEach; ++n) {
    SCOPED_TRACE(std::to_string(n) + " allowed");
    pinned |= allowed[n - 1];
    pinnedEach = SetProcessAffinityMask(GetCurrentProcess(), pinned);
    if (pinnedEach) {
      EXPECT_EQ(UsableProcessors(), n);
    }
  }
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), saved) || !pinnedEach);
  if (!pinnedEach) GTEST_SKIP() << "the mask cannot be set here";
  EXPECT_EQ(UsableProcessors(), allowed.size());
}

TEST(WindowsTexts, CharactersACodePageLacksBecomeOneQuestionMarkEach) {
  struct Case {
    Text text;
    UINT codePage;
    std::string bytes;
  };
  const Case cases[] = {
      // No look-alike: not "L", "\\", "o" or a quote that is not there.
      {u"\u0141ukasz\uFF3C\u0151\uFF02\U0001F600", 1252, "?ukasz????"},
      {u"caf\u00E9 \U0001F600\U0001F600", 1252, "caf\xE9 ??"},
      {Text(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00), 1252, "a?b?"},
      {u"\U0001F600", CP_UTF8, "\xF0\x9F\x98\x80"},
      {u"\u0141\uFF3C", 1250, "\xA3?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.text) + " in " + std::to_string(c.codePage));
    EXPECT_EQ(EncodeIn(c.text, c.codePage), c.bytes);
  }
}

TEST(WindowsWalk, OnlyNameSurrogatesAreLinks) {
  struct Case {
    const char* what;
    std::uint32_t attributes, tag;
    bool link;
  };
  const Case cases[] = {
      {"junction or mount point", 0x410, 0xA0000003, true},
      {"symbolic link", 0x410, 0xA000000C, true},
      {"tag the listing does not tell", 0x410, 0, true},
      {"cloud placeholder", 0x410, 0x9000001A, false},
      {"deduplicated file", 0x420, 0x80000013, false},
      {"plain folder", 0x10, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsLinkTag(c.attributes, c.tag), c.link);
    EXPECT_EQ((WalkAttributes(c.attributes, c.tag) & AttributeReparsePoint) != 0, c.link);
    EXPECT_EQ(WalkAttributes(c.attributes, c.tag) & ~AttributeReparsePoint, c.attributes & ~AttributeReparsePoint);
  }
}

TEST_F(WindowsFolder, TargetsAreMadeFullPathsBeforeTheirLongForm) {
  const Text current = PathText(fs::current_path());
  struct Case {
    Text typed, full;
  };
  const Case cases[] = {
      {u".", current},
      {u"a.", current + u"\\a"},
      {u"Z:/Ecole/Eleves", u"Z:\\Ecole\\Eleves"},
      {u"Z:\\Ecole\\Eleves\\.", u"Z:\\Ecole\\Eleves"},
      {u"Z:", u"Z:\\"},
      {u"\\\\?\\Z:\\Ecole\\a.", u"\\\\?\\Z:\\Ecole\\a."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.typed));
    EXPECT_EQ(FullTargetPath(c.typed), c.full);
  }
}

namespace {

// Reparse data of a mount point whose substitute name is `target`.
std::string MountPointData(std::uint32_t tag, const std::u16string& target) {
  std::string data;
  auto put16 = [&](std::uint32_t v) {
    data += char(v & 0xFF);
    data += char((v >> 8) & 0xFF);
  };
  put16(tag & 0xFFFF);
  put16(tag >> 16);
  put16(static_cast<std::uint32_t>(8 + target.size() * 2 + 4));
  put16(0);
  put16(0);                                           // substitute name's offset
  put16(static_cast<std::uint32_t>(target.size() * 2));  // and length
  put16(static_cast<std::uint32_t>(target.size() * 2 + 2));  // print name's offset
  put16(0);
  for (const char16_t c : target) put16(c);
  put16(0);
  put16(0);
  return data;
}

}  // namespace

TEST(WindowsWalk, OnlyAMountPointToAVolumeMountsOne) {
  const std::uint32_t mountPoint = IO_REPARSE_TAG_MOUNT_POINT;
  EXPECT_TRUE(MountsAVolume(MountPointData(mountPoint, u"\\??\\Volume{0b2c6d1e-1111-2222-3333-444455556666}\\")));
  EXPECT_FALSE(MountsAVolume(MountPointData(mountPoint, u"\\??\\C:\\Users\\eleve\\Documents")));
  EXPECT_FALSE(MountsAVolume(MountPointData(IO_REPARSE_TAG_SYMLINK, u"\\??\\Volume{0b2c6d1e}\\")));
  std::string cut = MountPointData(mountPoint, u"\\??\\Volume{0b2c6d1e}\\");
  cut.resize(20);
  EXPECT_FALSE(MountsAVolume(cut));
  EXPECT_FALSE(MountsAVolume(std::string()));
}
