// The sweep on the real system, with the test seam that swaps a folder for a
// link between its listing and its opening: the race a hostile user would
// try, made to happen on every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "UFichiers.h"
#include "contract/RealFolderTest.h"
#include "log/RunLog.h"
#include "run/RunContext.h"
#include "text/ErrorTexts.h"
#include "text/Messages.h"
#include "text/Texts.h"
#include "walk/Sweep.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

void MakeBin(const fs::path& path) {
  fs::create_directories(path);
#ifdef _WIN32
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
#else
  setxattr(path.c_str(), "user.DOSATTRIB", "0x16", 4, 0);
#endif
}

fs::path Outside;
std::string SwapName;

// Swaps the entry for a link to Outside, as a hostile user would, just
// before it is opened; where no link can be made the seam pretends one.
bool SwapForLink(FolderHandle parent, const NativeName& name) {
  if (TextToUtf8(NativeToText(name)) != SwapName) return false;
#ifdef _WIN32
  (void)parent;
  return true;
#else
  const int folder = static_cast<int>(parent);
  renameat(folder, name.c_str(), folder, (name + ".moved").c_str());
  symlinkat(Outside.c_str(), folder, name.c_str());
  return false;
#endif
}

class SweepOnSystem : public RealFolderTest {
 protected:
  void SetUp() override {
    RealFolderTest::SetUp();
    Outside = root / "outside";
    fs::create_directories(Outside);
    std::ofstream(Outside / "canary") << "canary";
    MakeBin(Outside / "$RECYCLE.BIN");
    std::ofstream(Outside / "$RECYCLE.BIN" / "canary") << "canary";
    fs::create_directories(root / "tree");
    CreateRunLog(Log());
    BeforeSubFolderOpens = SwapForLink;
  }
  RunContext run;
  LogContext& Log() { return run.log; }
  WalkContext& Walk() { return run.walk; }
  BinTally& Tally() { return run.log.tally; }
  void TearDown() override {
    BeforeSubFolderOpens = nullptr;
    RealFolderTest::TearDown();
  }
  bool CanMarkBins() {
#ifdef _WIN32
    return true;
#else
    return setxattr(root.c_str(), "user.binsweep-probe", "1", 1, 0) == 0;
#endif
  }
  void ExpectOutsideUntouched() {
    EXPECT_TRUE(fs::exists(Outside / "canary"));
    EXPECT_TRUE(fs::exists(Outside / "$RECYCLE.BIN" / "canary"));
  }
  // True when the log holds the warning that `path` could not be entered, for
  // the code a link refused gives.
  bool WarnedOfLink(const std::filesystem::path& path) {
    const Text shown = ToMessagePath(ToSweepPath(PathText(path)));
    const Text ending = MessageText(Message::WarningMark) + u" " +
                        FilledMessage(Message::CannotList, {{u"path", shown}, {u"error", ErrorText(ErrorLinkRefused)}});
    for (const Text& line : Log().lines)
      if (line.size() >= ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
        return true;
    return false;
  }
  std::string LogText() {
    std::string text;
    for (const Text& line : Log().lines) text += TextToUtf8(line) + "\n";
    return text;
  }
};

}  // namespace

TEST_F(SweepOnSystem, AFolderInABinSwappedForALinkIsNeverEntered) {
  if (!CanMarkBins()) GTEST_SKIP() << "no user extended attributes here";
  MakeBin(root / "tree" / "p" / "$RECYCLE.BIN");
  const fs::path victim = root / "tree" / "p" / "$RECYCLE.BIN" / "S-1" / "victim";
  fs::create_directories(victim);
  std::ofstream(victim / "file") << "x";
  SwapName = "victim";
  ScanForBins(Walk(), ToSweepPath(PathText(root / "tree")));
  ExpectOutsideUntouched();
  EXPECT_TRUE(WarnedOfLink(victim)) << LogText();
  EXPECT_EQ(Tally().inError, 1);
}

TEST_F(SweepOnSystem, AFolderOnTheWaySwappedForALinkIsNeverEntered) {
  if (!CanMarkBins()) GTEST_SKIP() << "no user extended attributes here";
  MakeBin(root / "tree" / "pupil" / "$RECYCLE.BIN");
  std::ofstream(root / "tree" / "pupil" / "$RECYCLE.BIN" / "x") << "x";
  SwapName = "pupil";
  ScanForBins(Walk(), ToSweepPath(PathText(root / "tree")));
  ExpectOutsideUntouched();
  EXPECT_TRUE(WarnedOfLink(root / "tree" / "pupil")) << LogText();
  EXPECT_EQ(Tally().emptied + Tally().alreadyEmpty + Tally().inError, 0);
}
