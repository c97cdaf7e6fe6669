#include "log/DayFileReplace.h"

#include "double/TestSupport.h"

namespace {

class DayFileReplace : public FakePlatformTest {
 protected:
  void SetUp() override {
    FakePlatformTest::SetUp();
    day = fake::Documents + PathSeparator + u"binsweep-20261220.log";
    temp = TemporaryFileFor(day);
  }
  Text day, temp;

  bool DayFileOpenedForWriting() const {
    for (const Text& path : fake::OpenedForWriting)
      if (path == day) return true;
    return false;
  }
};

}  // namespace

TEST_F(DayFileReplace, TheNewContentIsWrittenBesideTheDayFileAndTakesItsPlace) {
  fake::Files[day] = "old\r\n";
  fake::Security[day] = "640 admin:direction, user:secretariat:r, user.note";
  EXPECT_EQ(ReplaceDayFile(day, "old\r\nnew\r\n"), FileOutcome::Done);
  EXPECT_EQ(fake::Files[day], "old\r\nnew\r\n");
  EXPECT_EQ(fake::OpenedForWriting, std::vector<Text>{temp});
  EXPECT_EQ(fake::Files.count(temp), 0u);
  // What the administrator set on the day's file stays on it.
  EXPECT_EQ(fake::Security[day], "640 admin:direction, user:secretariat:r, user.note");
  EXPECT_EQ(U8(temp.substr(fake::Documents.size() + 1)), "binsweep-20261220.log.tmp");
}

TEST_F(DayFileReplace, AFirstDayFileIsTheTemporaryFileRenamed) {
  // A temporary file a killed run left gives neither its content nor its settings.
  fake::Files[temp] = "left by a killed run";
  fake::Security[temp] = "777";
  EXPECT_EQ(ReplaceDayFile(day, "new\r\n"), FileOutcome::Done);
  EXPECT_EQ(fake::Files[day], "new\r\n");
  EXPECT_EQ(fake::Security.count(day), 0u);
  EXPECT_EQ(fake::Files.count(temp), 0u);
}

// What stops a replace part-way, and the outcome it gives.
struct Obstacle {
  const char* name;
  void (*arrange)(const Text& day, const Text& temp);
  FileOutcome outcome;
};

void PrintTo(const Obstacle& obstacle, std::ostream* out) { *out << obstacle.name; }

class DayFileReplaceStopped : public DayFileReplace, public ::testing::WithParamInterface<Obstacle> {};

TEST_P(DayFileReplaceStopped, LeavesTheDayFileWholeAndNoTemporaryFile) {
  fake::Files[day] = "old\r\n";
  fake::Security[day] = "640";
  GetParam().arrange(day, temp);
  EXPECT_EQ(ReplaceDayFile(day, "old\r\nnew\r\n"), GetParam().outcome);
  EXPECT_EQ(fake::Files[day], "old\r\n");
  EXPECT_EQ(fake::Security[day], "640");
  EXPECT_FALSE(DayFileOpenedForWriting());
  EXPECT_EQ(fake::Files.count(temp), 0u);
}

const Obstacle Obstacles[] = {
    {"DiskFullPartWay", [](const Text&, const Text& t) { fake::WriteRoom[t] = 7; }, FileOutcome::Failed},
    {"DiskFullAtOnce", [](const Text&, const Text& t) { fake::WriteRoom[t] = 0; }, FileOutcome::Failed},
    {"TemporaryFileRefused", [](const Text&, const Text& t) { fake::FailingWrites.insert(t); },
     FileOutcome::Failed},
    {"DayFileNotReplaceable", [](const Text& d, const Text&) { fake::FailingWrites.insert(d); },
     FileOutcome::Failed},
    // Written whole and flushed, and still the old file is whole until the replace.
    {"DayFileHeldAtTheReplace", [](const Text& d, const Text&) { fake::BusyReplaces[d] = -1; },
     FileOutcome::Busy},
};

INSTANTIATE_TEST_SUITE_P(DayFileReplace, DayFileReplaceStopped, ::testing::ValuesIn(Obstacles),
                         [](const ::testing::TestParamInfo<Obstacle>& info) { return std::string(info.param.name); });

TEST_F(DayFileReplace, AReplaceStrandedBetweenItsStepsMakesTheDayFileAnew) {
  fake::Files[day] = "old\r\n";
  fake::Security[day] = "640";
  fake::StrandedReplaces.insert(day);
  EXPECT_EQ(ReplaceDayFile(day, "old\r\nnew\r\n"), FileOutcome::Done);
  EXPECT_EQ(fake::Files[day], "old\r\nnew\r\n");
  EXPECT_EQ(fake::Files.count(temp), 0u);
  EXPECT_EQ(fake::Security.count(day), 0u);  // gone with the old file: no line is
}

TEST_F(DayFileReplace, AStrandedReplaceThatCannotMakeTheDayFileKeepsTheTemporaryFile) {
  fake::Files[day] = "old\r\n";
  fake::StrandedReplaces.insert(day);
  fake::FailingWrites.insert(day);
  EXPECT_EQ(ReplaceDayFile(day, "old\r\nnew\r\n"), FileOutcome::Stranded);
  EXPECT_EQ(fake::Files.count(day), 0u);
  EXPECT_EQ(fake::Files[temp], "old\r\nnew\r\n");  // the only copy, for the caller to save
}
