// The real layer's files in progress on real files: held while their run lives,
// never made over another run's, and removed while still held.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "contract/RealFolderTest.h"
#include "platform/Platform.h"
#include "text/Texts.h"

namespace fs = std::filesystem;

namespace {

class RealFileInProgress : public RealFolderTest {
 protected:
  std::string Content(const std::string& name) {
    std::ifstream in(root / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace

TEST_F(RealFileInProgress, HeldWhileItsRunLivesAndTakenUpOnceItIsLetGo) {
  const Text path = At("j.log");
  FileInProgressHandle own;
  ASSERT_EQ(CreateFileInProgress(path, "\xEF\xBB\xBF", own), FileOutcome::Done);
  EXPECT_TRUE(WriteToFileInProgress(own, "un\r\n"));
  EXPECT_TRUE(WriteToFileInProgress(own, "deux\r\n"));
  EXPECT_EQ(Content("j.log"), "\xEF\xBB\xBFun\r\ndeux\r\n");  // at once, before the run ends
  FileInProgressHandle other;
  std::string bytes;
  EXPECT_EQ(HoldLeftFileInProgress(path, other, bytes), FileOutcome::Busy);
  ReleaseFileInProgress(path, own, false);  // as the system does for a run that is killed
  ASSERT_EQ(HoldLeftFileInProgress(path, other, bytes), FileOutcome::Done);
  EXPECT_EQ(bytes, "\xEF\xBB\xBFun\r\ndeux\r\n");
  FileInProgressHandle third;
  EXPECT_EQ(HoldLeftFileInProgress(path, third, bytes), FileOutcome::Busy);  // one taker at a time
  ReleaseFileInProgress(path, other, true);
  EXPECT_FALSE(fs::exists(root / "j.log"));
  EXPECT_EQ(HoldLeftFileInProgress(path, third, bytes), FileOutcome::Absent);
}

TEST_F(RealFileInProgress, NeverMadeOverAFileInProgressThatIsThere) {
  std::ofstream(root / "j.log", std::ios::binary) << "lignes d'un vidage tué\r\n";
  FileInProgressHandle own;
  EXPECT_EQ(CreateFileInProgress(At("j.log"), "\xEF\xBB\xBF", own), FileOutcome::Failed);
  EXPECT_EQ(Content("j.log"), "lignes d'un vidage tué\r\n");
  std::vector<Text> names = FileNamesIn(PathText(root));
  EXPECT_EQ(names, std::vector<Text>{u"j.log"});  // nothing else left behind
}

TEST_F(RealFileInProgress, FileNamesLeaveFoldersOut) {
  fs::create_directories(root / "dossier");
  std::ofstream(root / "b.log") << "b";
  std::ofstream(root / "a.log") << "a";
  std::vector<Text> names = FileNamesIn(PathText(root));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<Text>{u"a.log", u"b.log"}));
  EXPECT_TRUE(FileNamesIn(At("absent")).empty());
}
