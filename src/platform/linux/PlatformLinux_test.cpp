// The pieces of the Linux layer that stand in for Windows.
#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "contract/RealFolderTest.h"
#include "log/DayFileReplace.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxEntries.h"
#include "platform/linux/LinuxErrno.h"
#include "text/ErrorTexts.h"
#include "text/Texts.h"

namespace fs = std::filesystem;

namespace {

class LinuxFolder : public RealFolderTest {
 protected:
  bool CanMarkBins() const {
    return setxattr(root.c_str(), "user.binsweep-probe", "1", 1, 0) == 0 &&
           removexattr(root.c_str(), "user.binsweep-probe") == 0;
  }
};

}  // namespace

TEST(Errno, WhatTheSweepTellsApart) {
  // A missing entry is gone, which the removal counts as done: a missing
  // file and a missing folder each give the code their removal expects.
  EXPECT_EQ(ErrorFromErrno(ENOENT, false), ErrorFileNotFound);
  EXPECT_EQ(ErrorFromErrno(ENOENT, true), ErrorPathNotFound);
  // An entry that is no longer a folder is not gone.
  EXPECT_NE(ErrorFromErrno(ENOTDIR, true), ErrorPathNotFound);
  EXPECT_NE(ErrorFromErrno(ENOTDIR, true), ErrorFileNotFound);
  EXPECT_EQ(ErrorFromErrno(EACCES, false), ErrorAccessDenied);
  // Any other errno keeps its own number, and the system's text for it.
  const ErrorCode other = ErrorFromErrno(EXDEV, true);
  EXPECT_EQ(other, 0x20000000u + EXDEV);
  EXPECT_EQ(TextToUtf8(ErrorText(other)), strerror(EXDEV));
  // The codes the layer names have the program's texts.
  EXPECT_EQ(TextToUtf8(ErrorText(ErrorFromErrno(ENOTEMPTY, true))), "Le répertoire n'est pas vide");
  EXPECT_TRUE(ErrorText(999999).empty());
}

// The processors the process may use are those of its affinity (what
// taskset gives it), not the machine's.
TEST(LinuxProcess, UsableProcessorsFollowTheAffinity) {
  cpu_set_t saved;
  if (sched_getaffinity(0, sizeof saved, &saved) != 0) GTEST_SKIP() << "more processors than a cpu_set_t holds";
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved)) allowed.push_back(cpu);
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  bool pinnedEach = true;
  for (std::size_t n = 1; n <= 2 && n <= allowed.size() && pinnedEach; ++n) {
    SCOPED_TRACE(std::to_string(n) + " allowed");
    CPU_SET(allowed[n - 1], &pinned);
    pinnedEach = sched_setaffinity(0, sizeof pinned, &pinned) == 0;
    if (pinnedEach) {
      EXPECT_EQ(UsableProcessors(), n);
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_TRUE(pinnedEach);
  EXPECT_EQ(UsableProcessors(), allowed.size());
}

TEST_F(LinuxFolder, NamesThatAreNotUtf8AreRemovedByteForByte) {
  const std::string name = "bad\xFF\xFE" "name\\with-backslash";
  std::ofstream(root / name) << "x";
  FolderHandle top;
  ASSERT_EQ(OpenTopFolder(Utf8ToText(root.native(), InvalidBytes::Keep), top), 0u);
  FolderListing* listing = nullptr;
  ASSERT_EQ(StartListing(top, false, listing), 0u);
  ListedEntry entry, found;
  while (NextEntry(listing, entry)) {
    if (entry.name != "." && entry.name != "..") found = entry;
  }
  EndListing(listing);
  EXPECT_EQ(found.name, name);
  const Text text = NativeToText(found.name);
  EXPECT_EQ(text.substr(3, 2), (Text{char16_t(0xDCFF), char16_t(0xDCFE)}));
  EXPECT_EQ(TextToNative(text), name);
  EXPECT_EQ(DeleteFileIn(top, found.name), 0u);
  CloseFolder(top);
  EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(LinuxFolder, LinksAreReparsePointsAndAreNeverOpened) {
  fs::create_directories(root / "target");
  fs::create_directory_symlink(root / "target", root / "link");
  FolderHandle top, opened;
  ASSERT_EQ(OpenTopFolder(Utf8ToText(root.native()), top), 0u);
  FolderListing* listing = nullptr;
  ASSERT_EQ(StartListing(top, false, listing), 0u);
  ListedEntry entry;
  std::uint32_t linkAttributes = 0;
  while (NextEntry(listing, entry)) {
    if (entry.name == "link") linkAttributes = entry.attributes;
  }
  EndListing(listing);
  // A link to a folder is no folder: what it leads to is never looked at.
  EXPECT_EQ(linkAttributes, AttributeReparsePoint);
  EXPECT_EQ(OpenSubFolder(top, "link", opened), ErrorLinkRefused);
  // Removing the link leaves what it leads to.
  EXPECT_EQ(DeleteFileIn(top, "link"), 0u);
  EXPECT_TRUE(fs::exists(root / "target"));
  // The target itself may be a link: it is the administrator's choice.
  fs::create_directory_symlink(root / "target", root / "link2");
  ASSERT_EQ(OpenTopFolder(At("link2"), opened), 0u);
  CloseFolder(opened);
  CloseFolder(top);
}

TEST_F(LinuxFolder, AFolderRemovedWhileHeldListsAsEmptyNotAsAnError) {
  // Another sweep, or the bin's owner, removed it between its opening and its listing.
  fs::create_directories(root / "gone");
  FolderHandle top, gone;
  ASSERT_EQ(OpenTopFolder(Utf8ToText(root.native()), top), 0u);
  ASSERT_EQ(OpenSubFolder(top, "gone", gone), 0u);
  fs::remove(root / "gone");
  FolderListing* listing = nullptr;
  ASSERT_EQ(StartListing(gone, false, listing), 0u);
  ListedEntry entry;
  int named = 0;
  while (NextEntry(listing, entry)) named += entry.name != "." && entry.name != "..";
  EXPECT_EQ(named, 0);
  EXPECT_EQ(ListingError(listing), 0u);
  EndListing(listing);
  CloseFolder(gone);
  CloseFolder(top);
}

TEST_F(LinuxFolder, AHeldFolderMovedAwayIsToldFromOneRemovedMeanwhile) {
  struct Case {
    const char* what;
    bool moved;  // else removed, as another sweep removes it once empty
    bool same;
  };
  for (const Case& c : {Case{"moved away", true, false}, Case{"removed by someone else", false, true}}) {
    SCOPED_TRACE(c.what);
    fs::create_directories(root / "x");
    FolderHandle top, x;
    ASSERT_EQ(OpenTopFolder(Utf8ToText(root.native()), top), 0u);
    ASSERT_EQ(OpenSubFolder(top, "x", x), 0u);
    FolderIdentity identity;
    ASSERT_TRUE(IdentifyFolder(x, identity));
    if (c.moved)
      fs::rename(root / "x", root / "ailleurs");
    else
      fs::remove(root / "x");
    bool same = !c.same;
    EXPECT_EQ(StillListedAs(top, "x", x, identity, same), 0u);
    EXPECT_EQ(same, c.same);
    CloseFolder(x);
    CloseFolder(top);
    fs::remove_all(root / "ailleurs");
  }
}

TEST_F(LinuxFolder, AMountPointIsNeverOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  fs::create_directories(root / "tmpfs");
  fs::create_directories(root / "bound");
  fs::create_directories(root / "source" / "inner");
  if (mount("none", (root / "tmpfs").c_str(), "tmpfs", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  // A bind mount of the same file system has the same device.
  const bool bound = mount((root / "source").c_str(), (root / "bound").c_str(), nullptr, MS_BIND, nullptr) == 0;
  EXPECT_TRUE(bound) << std::strerror(errno);
  FolderHandle top = NoFolder, opened = NoFolder;
  EXPECT_EQ(OpenTopFolder(Utf8ToText(root.native()), top), 0u);
  if (top != NoFolder) {
    EXPECT_EQ(OpenSubFolder(top, "tmpfs", opened), ErrorMountPoint);
    if (bound) {
      EXPECT_EQ(OpenSubFolder(top, "bound", opened), ErrorMountPoint);
    }
    EXPECT_EQ(OpenSubFolder(top, "source", opened), 0u);
    if (opened != NoFolder) CloseFolder(opened);
    // Nor is it removed while mounted, and it is told as what it is.
    EXPECT_EQ(RemoveFolderIn(top, "tmpfs"), ErrorMountPoint);
    if (bound) {
      EXPECT_EQ(RemoveFolderIn(top, "bound"), ErrorMountPoint);
    }
    CloseFolder(top);
  }
  // The sweep's target itself may be one: it is the administrator's choice.
  opened = NoFolder;
  EXPECT_EQ(OpenTopFolder(At("tmpfs"), opened), 0u);
  if (opened != NoFolder) CloseFolder(opened);
  umount2((root / "tmpfs").c_str(), MNT_DETACH);
  if (bound) umount2((root / "bound").c_str(), MNT_DETACH);
  EXPECT_TRUE(fs::exists(root / "source" / "inner"));
}

TEST_F(LinuxFolder, HiddenAndSystemComeFromDosAttrib) {
  if (!CanMarkBins()) GTEST_SKIP() << "no user extended attributes on " << root;
  struct Case {
    std::string name, value;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"text", "0x16", AttributeDirectory | AttributeHidden | AttributeSystem},
      {"wine", "0x6", AttributeDirectory | AttributeHidden | AttributeSystem},
      {"samba", std::string("\0\0\5\0\5\0\0\0\x11\0\0\0\x16\0\0\0\0\0\0\0\0\0\0\0", 24),
       AttributeDirectory | AttributeHidden | AttributeSystem},
      {"hidden", "0x2", AttributeDirectory | AttributeHidden},
      {"garbage", "hello", AttributeDirectory},
      {"none", "", AttributeDirectory},
  };
  for (const Case& c : cases) {
    fs::create_directory(root / c.name);
    if (!c.value.empty()) {
      ASSERT_EQ(setxattr((root / c.name).c_str(), "user.DOSATTRIB", c.value.data(), c.value.size(), 0), 0);
    }
  }
  FolderHandle top;
  ASSERT_EQ(OpenTopFolder(Utf8ToText(root.native()), top), 0u);
  for (const Case& c : cases) {
    ListedEntry entry;
    entry.name = c.name;
    entry.attributes = AttributeDirectory;
    FolderHandle folder;
    ASSERT_EQ(OpenSubFolder(top, entry.name, folder), 0u);
    EXPECT_EQ(FolderAttributes(folder, entry), c.expected) << c.name;
    CloseFolder(folder);
  }
  CloseFolder(top);
}

TEST_F(LinuxFolder, DocumentsFolderFollowsUserDirs) {
  const std::string home = root.native();
  const char* savedHome = getenv("HOME");
  const std::string saved = savedHome ? savedHome : "";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(DocumentsFolder(), Text());  // $HOME/Documents is not there
  fs::create_directories(root / "Documents");
  EXPECT_EQ(TextToUtf8(DocumentsFolder()), home + "/Documents");
  fs::create_directories(root / ".config");
  std::ofstream(root / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"\n";
  EXPECT_EQ(DocumentsFolder(), Text());  // named, but not there: no fallback
  fs::create_directories(root / "Mes documents");
  EXPECT_EQ(TextToUtf8(DocumentsFolder()), home + "/Mes documents");
  setenv("HOME", saved.c_str(), 1);
}

TEST_F(LinuxFolder, EntryServicesNeverGoThroughALinkNorWaitOnAPipe) {
  {
    std::ofstream target(root / "cible", std::ios::binary);
    target << "0123456789";
  }
  ASSERT_EQ(symlink((root / "cible").c_str(), (root / "lien").c_str()), 0);
  ASSERT_EQ(mkfifo((root / "tube").c_str(), 0600), 0);
  FolderHandle folder = NoFolder;
  ASSERT_EQ(OpenTopFolder(PathText(root), folder), 0u);
  std::string bytes;
  EXPECT_NE(ReadFileStartIn(folder, "lien", 100, bytes), 0u);
  EXPECT_NE(ReadFileStartIn(folder, "tube", 100, bytes), 0u);  // at once, refused
  ListedEntry link;
  link.name = "lien";
  link.attributes = AttributeReparsePoint;
  std::uint64_t size = 99;
  EXPECT_EQ(FileSizeIn(folder, link, size), 0u);
  EXPECT_EQ(size, 0u);  // the link's own: no bytes of its target
  struct stat own;
  ASSERT_EQ(lstat((root / "lien").c_str(), &own), 0);
  std::int64_t changed = 0;
  EXPECT_EQ(ChangeTimeIn(folder, "lien", changed), 0u);
  EXPECT_EQ(changed, 116444736000000000LL + std::int64_t(own.st_ctim.tv_sec) * 10000000 + own.st_ctim.tv_nsec / 100);
  CloseFolder(folder);
}

// FAT and exFAT keep no change time; a share of such a disk gives 0 (1601),
// a local one may give the epoch itself. Either is an age unknown, for /AGE
// to keep the entry; any time after 1970 is the entry's own.
TEST(LinuxEntries, AChangeTimeNotKeptIsUnknown) {
  struct Case {
    long long seconds;
    long nanoseconds;
    ErrorCode code;
    std::int64_t fileTime;
  };
  const Case cases[] = {
      {0, 0, ErrorTimeNotKept, 0},
      {0, 500, ErrorTimeNotKept, 0},
      {-11644473600LL, 0, ErrorTimeNotKept, 0},  // FILETIME 0 through a CIFS mount
      {1, 0, 0, 116444736010000000LL},
      {1766217907, 123456789, 0, 134106915071234567LL},  // to the 100 ns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + " s " + std::to_string(c.nanoseconds) + " ns");
    struct stat info {};
    info.st_ctim.tv_sec = static_cast<time_t>(c.seconds);
    info.st_ctim.tv_nsec = c.nanoseconds;
    std::int64_t fileTime = 0;
    EXPECT_EQ(ChangeTimeOf(info, fileTime), c.code);
    if (c.code == 0) {
      EXPECT_EQ(fileTime, c.fileTime);
    }
  }
}

namespace {

std::string Attribute(const fs::path& path, const char* name) {
  char value[256];
  const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? std::string("<none>") : std::string(value, static_cast<std::size_t>(size));
}

mode_t ModeOf(const fs::path& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

}  // namespace

TEST_F(LinuxFolder, TheReplacedDayFileKeepsWhatWasSetOnIt) {
  if (!CanMarkBins()) GTEST_SKIP() << "no user extended attributes on " << root;
  const fs::path day = root / "day.log";
  std::ofstream(day) << "old\r\n";
  ASSERT_EQ(chmod(day.c_str(), 0604), 0);
  ASSERT_EQ(setxattr(day.c_str(), "user.classement", "direction", 9, 0), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(day.c_str(), 4321, 8765), 0);  // another owner, which only root may keep
  }
  struct stat before;
  ASSERT_EQ(stat(day.c_str(), &before), 0);
  ASSERT_EQ(ReplaceDayFile(At("day.log"), "old\r\nnew\r\n"), FileOutcome::Done);
  struct stat after;
  ASSERT_EQ(stat(day.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file: the old one was never written into
  EXPECT_EQ(ModeOf(day), 0604u);
  EXPECT_EQ(Attribute(day, "user.classement"), "direction");
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  std::string bytes;
  EXPECT_EQ(ReadWholeFile(At("day.log"), 1 << 20, bytes), FileOutcome::Done);
  EXPECT_EQ(bytes, "old\r\nnew\r\n");
  EXPECT_FALSE(fs::exists(root / "day.log.tmp"));
}

TEST_F(LinuxFolder, AFirstDayFileTakesNothingFromATemporaryFileLeftBehind) {
  if (!CanMarkBins()) GTEST_SKIP() << "no user extended attributes on " << root;
  const fs::path left = root / "day.log.tmp";
  std::ofstream(left) << "left by a killed run";
  ASSERT_EQ(chmod(left.c_str(), 0777), 0);
  ASSERT_EQ(setxattr(left.c_str(), "user.stale", "1", 1, 0), 0);
  const mode_t mask = umask(022);
  umask(mask);
  ASSERT_EQ(ReplaceDayFile(At("day.log"), "new\r\n"), FileOutcome::Done);
  EXPECT_EQ(ModeOf(root / "day.log"), 0666u & ~mask);
  EXPECT_EQ(Attribute(root / "day.log", "user.stale"), "<none>");
}

TEST_F(LinuxFolder, ADayFileThatIsAPipeIsNotReplacedAndNothingWaits) {
  ASSERT_EQ(mkfifo((root / "day.log").c_str(), 0644), 0);
  EXPECT_EQ(ReplaceDayFile(At("day.log"), "new\r\n"), FileOutcome::Failed);
  struct stat info;
  ASSERT_EQ(lstat((root / "day.log").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_FALSE(fs::exists(root / "day.log.tmp"));
}

// Anybody who may write in the log's folder could have made these.
TEST_F(LinuxFolder, OnlyPlainFilesInProgressOfTheAccountAreTakenUp) {
  std::ofstream(root / "own") << "\xEF\xBB\xBF" "0 ligne\r\n";
  std::ofstream(root / "linked") << "x\r\n";
  ASSERT_EQ(link((root / "linked").c_str(), (root / "second").c_str()), 0);
  ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);  // opened in waiting, it would hold the run
  struct Case {
    const char* name;
    FileOutcome outcome;
  };
  std::vector<Case> cases = {{"own", FileOutcome::Done}, {"linked", FileOutcome::Foreign}, {"pipe", FileOutcome::Foreign}};
  if (geteuid() == 0) {
    std::ofstream(root / "pupil") << "0 faux bilan\r\n";
    ASSERT_EQ(chown((root / "pupil").c_str(), 65534, 65534), 0);
    cases.push_back({"pupil", FileOutcome::Foreign});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileInProgressHandle held;
    std::string bytes;
    EXPECT_EQ(HoldLeftFileInProgress(At(c.name), held, bytes), c.outcome);
    if (c.outcome == FileOutcome::Done) ReleaseFileInProgress(At(c.name), held, false);
    EXPECT_TRUE(c.outcome == FileOutcome::Done || bytes.empty());
  }
}

TEST_F(LinuxFolder, AFolderOthersMayWriteInIsToldApart) {
  struct Case {
    const char* what;
    mode_t mode;
    bool open;
  };
  const Case cases[] = {
      {"the account's alone", 0755, false},
      {"others may write", 0757, true},
      {"sticky, others may still make files in it", 01777, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(root.c_str(), c.mode), 0);
    EXPECT_EQ(OthersMayWriteIn(PathText(root)), c.open);
  }
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);  // its owner may open it to anybody
    EXPECT_TRUE(OthersMayWriteIn(PathText(root)));
    ASSERT_EQ(chown(root.c_str(), 0, 0), 0);
  }
  ASSERT_EQ(chmod(root.c_str(), 0700), 0);
}
