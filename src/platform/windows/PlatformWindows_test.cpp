// What the Windows layer relies on in the system, as far as Wine shows it.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "UFichiers.h"
#include "contract/RealFolderTest.h"
#include "double/StrictConversions.h"
#include "log/DayFileReplace.h"
#include "platform/Platform.h"
#include "platform/windows/WindowsDetails.h"
#include "platform/windows/WindowsNt.h"
#include "text/Texts.h"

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
  std::map<std::string, FileId> ids;
  FolderListing* listing = nullptr;
  ASSERT_EQ(StartListing(top, true, listing), 0u);
  ListedEntry entry;
  while (NextEntry(listing, entry)) ids[TextToUtf8(NativeToText(entry.name))] = entry.id;
  EXPECT_EQ(ListingError(listing), 0u);
  EndListing(listing);
  ASSERT_TRUE(IsKnownFileId(ids["sub"]));
  ASSERT_NE(ids["sub"], ids["other"]);
  EXPECT_EQ(OpenSubFolder(top, TextToNative(u"sub"), sub, ids["other"]), ErrorNotTheListedFolder);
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

// What the program writes after "chcp 65001", or with UTF-8 as the system's
// ANSI code page: every character itself, a lone surrogate as the default
// character. UTF-8 takes neither flags nor a default-character report.
TEST(WindowsTexts, UtfEightWritesEveryCharacter) {
  struct Case {
    Text text;
    std::string bytes;
  };
  const Case cases[] = {
      {u"Vider les corbeilles du r\u00E9pertoire \"D:\\Eleves\"\r\n",
       "Vider les corbeilles du r\xC3\xA9pertoire \"D:\\Eleves\"\r\n"},
      {u"\u0141ukasz \U0001F600", "\xC5\x81ukasz \xF0\x9F\x98\x80"},
      {Text(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00) + char16_t(0xDC00) + char16_t(0xD800), "a?b???"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.text));
    EXPECT_EQ(EncodeIn(c.text, CP_UTF8), c.bytes);
  }
}

// GB18030 has every character as well, and takes no flags either. Without it
// installed (Wine has none) the calls are still held to the rules, the bytes
// are not checked.
TEST(WindowsTexts, GbEighteenThousandThirtyWritesEveryCharacter) {
  const Text line = u"Vider les corbeilles du r\u00E9pertoire \"D:\\Eleves\"\r\n";
  const Text lone = Text(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00);
  const Text wide = u"\u0141ukasz \U0001F600 \u00E9";
  const std::string lineBytes = EncodeIn(line, 54936), loneBytes = EncodeIn(lone, 54936),
                    wideBytes = EncodeIn(wide, 54936);
  if (!IsValidCodePage(54936)) GTEST_SKIP() << "code page 54936 is not installed here: its calls were checked";
  EXPECT_EQ(lineBytes, "Vider les corbeilles du r\xA8\xA6pertoire \"D:\\Eleves\"\r\n");
  EXPECT_EQ(loneBytes, "a?b?");
  // Outside the first plane, in its four-byte form, read back whole.
  EXPECT_EQ(DecodeFrom(wideBytes, 54936), wide);
}

// Each code page whose conversions take no flags, and a few that do: the
// layer's calls pass Windows' rules, and plain text is written as it is.
TEST(WindowsTexts, EveryCodePageIsCalledAsItsPageAllows) {
  struct Case {
    UINT codePage;
    bool writesAscii;  // Symbol has no letters of its own
  };
  std::vector<Case> cases = {{1252, true},  {1250, true},  {437, true},   {850, true},   {932, true},
                             {936, true},   {CP_UTF8, true}, {54936, true}, {CP_UTF7, true}, {52936, true},
                             {50220, true}, {50221, true}, {50222, true}, {50225, true}, {50227, true},
                             {50229, true}, {42, false}};
  for (UINT iscii = 57002; iscii <= 57011; ++iscii) cases.push_back({iscii, true});
  const Text plain = u"Eleves 2026\r\n";
  const Text mixed = Text(u"caf\u00E9 \U0001F600 ") + char16_t(0xDC00) + u" \u0141";
  int installed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("code page " + std::to_string(c.codePage));
    if (!IsValidCodePage(c.codePage)) {  // not every system has every code page: its calls are checked still
      EncodeIn(plain, c.codePage);
      EncodeIn(mixed, c.codePage);
      continue;
    }
    ++installed;
    const std::string bytes = EncodeIn(plain, c.codePage);
    if (c.writesAscii) {
      EXPECT_EQ(DecodeFrom(bytes, c.codePage), plain);
    }
    EXPECT_FALSE(EncodeIn(mixed, c.codePage).empty());
  }
  // UTF-7 and UTF-8, which take no flags, are on every system.
  EXPECT_GE(installed, 2);
}

// The strict layer itself: the calls Windows refuses are refused, each for
// its own rule, and the calls it takes go through.
TEST(WindowsTexts, TheStrictLayerRefusesWhatWindowsRefuses) {
  const auto calls = CodePageConversions();
  std::vector<std::string> breaches;
  RecordedBreaches = &breaches;
  struct Case {
    const char* what;
    UINT codePage;
    DWORD flags;
    bool report;
    DWORD error;  // 0: taken
  };
  const Case toBytes[] = {
      {"the old UTF-8 call", CP_UTF8, WC_NO_BEST_FIT_CHARS, true, ERROR_INVALID_FLAGS},
      {"UTF-8 with a report", CP_UTF8, 0, true, ERROR_INVALID_PARAMETER},
      {"UTF-8, strict", CP_UTF8, WC_ERR_INVALID_CHARS, false, 0},
      {"GB18030 without best fit", 54936, WC_NO_BEST_FIT_CHARS, false, ERROR_INVALID_FLAGS},
      {"GB18030 with a report", 54936, 0, true, ERROR_INVALID_PARAMETER},
      {"ISO-2022 with a flag", 50220, WC_NO_BEST_FIT_CHARS, false, ERROR_INVALID_FLAGS},
      {"ISCII, strict", 57004, WC_ERR_INVALID_CHARS, false, ERROR_INVALID_FLAGS},
      {"Western, strict", 1252, WC_ERR_INVALID_CHARS, false, ERROR_INVALID_FLAGS},
      {"Western, composites alone", 1252, WC_SEPCHARS, false, ERROR_INVALID_FLAGS},
      {"Western without best fit, with a report", 1252, WC_NO_BEST_FIT_CHARS, true, 0},
  };
  for (const Case& c : toBytes) {
    SCOPED_TRACE(c.what);
    breaches.clear();
    BOOL used = FALSE;
    SetLastError(0);
    const int size = calls.toBytes(c.codePage, c.flags, L"ab", 2, nullptr, 0, nullptr, c.report ? &used : nullptr);
    EXPECT_EQ(size == 0, c.error != 0);
    EXPECT_EQ(breaches.size(), c.error != 0 ? 1u : 0u);
    if (c.error != 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  const Case toWide[] = {
      {"ISO-2022, precomposed", 50221, MB_PRECOMPOSED, false, ERROR_INVALID_FLAGS},
      {"UTF-7, precomposed", CP_UTF7, MB_PRECOMPOSED, false, ERROR_INVALID_FLAGS},
      {"UTF-8, precomposed", CP_UTF8, MB_PRECOMPOSED, false, ERROR_INVALID_FLAGS},
      {"UTF-8, strict", CP_UTF8, MB_ERR_INVALID_CHARS, false, 0},
      {"Western, both forms", 1252, MB_PRECOMPOSED | MB_COMPOSITE, false, ERROR_INVALID_FLAGS},
      {"Western, precomposed", 1252, MB_PRECOMPOSED, false, 0},
  };
  for (const Case& c : toWide) {
    SCOPED_TRACE(c.what);
    breaches.clear();
    SetLastError(0);
    const int size = calls.toWide(c.codePage, c.flags, "ab", 2, nullptr, 0);
    EXPECT_EQ(size == 0, c.error != 0);
    EXPECT_EQ(breaches.size(), c.error != 0 ? 1u : 0u);
    if (c.error != 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  RecordedBreaches = nullptr;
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
      {u"\\\\.\\Z:\\Ecole\\Eleves\\.", u"\\\\.\\Z:\\Ecole\\Eleves"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.typed));
    EXPECT_EQ(FullTargetPath(c.typed), c.full);
  }
}

// A target in the device namespace names the folder as \\?\ does; it once
// became \\?\UNC\.\Z:\…, a server called ".".
TEST_F(WindowsFolder, ATargetInTheDeviceNamespaceIsOpened) {
  std::ofstream(root / "x.txt") << "x";
  const Text typed = u"\\\\.\\" + PathText(root);
  const Text sweep = ToSweepPath(FullTargetPath(typed));
  EXPECT_EQ(sweep, u"\\\\?\\" + PathText(root));
  FolderHandle top = NoFolder;
  ASSERT_EQ(OpenTopFolder(sweep, top), 0u);
  FolderListing* listing = nullptr;
  ASSERT_EQ(StartListing(top, false, listing), 0u);
  std::vector<std::string> names;
  ListedEntry entry;
  while (NextEntry(listing, entry)) names.push_back(TextToUtf8(NativeToText(entry.name)));
  EndListing(listing);
  CloseFolder(top);
  EXPECT_NE(std::find(names.begin(), names.end(), "x.txt"), names.end());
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

// FAT and exFAT keep no change time and give 0: an age unknown, for /AGE to
// keep the entry. A file of this disk has its own time.
TEST_F(WindowsFolder, AChangeTimeNotKeptIsUnknown) {
  struct Case {
    LONGLONG changeTime;
    ErrorCode code;
  };
  const Case cases[] = {{0, ErrorTimeNotKept}, {-1, ErrorTimeNotKept}, {1, 0}, {134106915071234567LL, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.changeTime));
    FILE_BASIC_INFO info = {};
    info.ChangeTime.QuadPart = c.changeTime;
    std::int64_t fileTime = 0;
    EXPECT_EQ(ChangeTimeOf(info, fileTime), c.code);
    if (c.code == 0) {
      EXPECT_EQ(fileTime, c.changeTime);
    }
  }
  std::ofstream(root / "kept.txt") << "x";
  FolderHandle top;
  ASSERT_EQ(OpenTopFolder(PathText(root), top), 0u);
  std::int64_t changed = 0;
  EXPECT_EQ(ChangeTimeIn(top, TextToNative(u"kept.txt"), changed), 0u);
  EXPECT_LT(std::abs(changed - CurrentFileTime()), 10LL * 60 * 10000000) << "ten minutes apart at most";
  CloseFolder(top);
}

namespace {

int OpensWithReparsing = 0;
// The calls in place before a test put its double in front of them (the
// strict ones, in this binary), which the double hands on to.
FileSystemCalls Underneath;

// Puts a double of some of the system's answers in front for the length of a scope.
struct CallsDouble {
  CallsDouble() { Underneath = FileCalls(); }
  ~CallsDouble() { FileCalls() = Underneath; }
};

// A system that meets a reparse point on every opening made without reparsing.
NTSTATUS NTAPI ReparseMetOnEveryOpening(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                        PIO_STATUS_BLOCK io, PLARGE_INTEGER size, ULONG fileAttributes, ULONG sharing,
                                        ULONG disposition, ULONG options, PVOID ea, ULONG eaLength) {
  if (attributes->Attributes & OBJ_DONT_REPARSE) return nt::ReparsePointEncountered;
  ++OpensWithReparsing;
  return Underneath.create(handle, access, attributes, io, size, fileAttributes, sharing, disposition, options, ea,
                           eaLength);
}

}  // namespace

// Where the opening without reparsing meets a reparse point, the entry is
// refused as a link: never opened again with reparsing allowed.
TEST_F(WindowsFolder, AReparsePointMetRefusesTheEntry) {
  fs::create_directories(root / "sub");
  std::ofstream(root / "file.txt") << "x";
  FolderHandle top = NoFolder;
  ASSERT_EQ(OpenTopFolder(PathText(root), top), 0u);
  OpensWithReparsing = 0;
  FolderHandle sub = NoFolder;
  {
    const CallsDouble reparsing;
    FileCalls().create = ReparseMetOnEveryOpening;
    std::int64_t changed = 0;
    std::string bytes;
    EXPECT_EQ(OpenSubFolder(top, TextToNative(u"sub"), sub), ErrorLinkRefused);
    EXPECT_EQ(DeleteFileIn(top, TextToNative(u"file.txt")), ErrorLinkRefused);
    EXPECT_EQ(RemoveFolderIn(top, TextToNative(u"sub")), ErrorLinkRefused);
    EXPECT_EQ(ChangeTimeIn(top, TextToNative(u"file.txt"), changed), ErrorLinkRefused);
    EXPECT_EQ(ReadFileStartIn(top, TextToNative(u"file.txt"), 10, bytes), ErrorLinkRefused);
  }
  EXPECT_EQ(OpensWithReparsing, 0);
  EXPECT_TRUE(fs::exists(root / "sub"));
  EXPECT_TRUE(fs::exists(root / "file.txt"));
  // The system's own answers again: the flag is still used, the folder opens.
  EXPECT_EQ(OpenSubFolder(top, TextToNative(u"sub"), sub), 0u);
  if (sub != NoFolder) CloseFolder(sub);
  CloseFolder(top);
}
