#include "walk/HeldFolders.h"

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

#include "double/TestSupport.h"
#include "walk/WorkerPool.h"

namespace {

FolderHandle HandleOf(const std::string& path) { return reinterpret_cast<FolderHandle>(fake::Find(path)); }
NativeName Named(const char* name) { return TextToNative(T(name)); }

// Two workers and folders held as a walk holds them: the chain a/b/c, and
// p/q beside it, opened by a task that has ended since, so that nothing is
// at work when another task runs out of descriptors.
class HeldFoldersTest : public FakePlatformTest {
 protected:
  void SetUp() override {
    FakePlatformTest::SetUp();
    fake::AddFolder("a/b/c/d");
    fake::AddFolder("p/q");
    fake::AddFolder("x");
    ShareHeldFolders(Walk().held, true);
    StartWorkerPool(Walk().pool, 2);
    FolderHandle top = NoFolder;
    ASSERT_EQ(OpenTopFolder(fake::TreeBase, top), 0u);
    HoldOwnFolder(root, top);
    InATask([&]() {
      OpenInto(root, "a", a);
      OpenInto(a, "b", b);
      OpenInto(b, "c", c);
      OpenInto(root, "p", p);
      OpenInto(p, "q", q);
    });
  }
  void TearDown() override {
    for (HeldFolder* held : {&q, &p, &c, &b, &a, &root}) CloseHeld(Walk().held, *held);
    StopWorkerPool(Walk().pool);
    FakePlatformTest::TearDown();
  }
  void InATask(const std::function<void()>& work) {
    ShareTask(Walk().pool, work);
    WorkUntilDone(Walk().pool);
  }
  void OpenInto(HeldFolder& parent, const char* name, HeldFolder& held) {
    FolderHandle folder = NoFolder;
    ASSERT_EQ(OpenBelowHeld(Walk().held, parent, Named(name), FileId(), folder), 0u) << name;
    HoldFolder(Walk().held, held, parent, Named(name), FileId(), folder, true);
  }
  // Opens `name` below `parent` with no descriptor left, as a task.
  ErrorCode OpenWithNoRoomLeft(HeldFolder& parent, const char* name, FolderHandle& folder) {
    fake::OpenFolderLimit = fake::OpenFolders;
    ErrorCode code = 0;
    InATask([&]() { code = OpenBelowHeld(Walk().held, parent, Named(name), FileId(), folder); });
    fake::OpenFolderLimit = 0;
    return code;
  }
  static bool Open(const HeldFolder& held) { return held.folder.load() != NoFolder; }

  HeldFolder root, a, b, c, p, q;
};

}  // namespace

TEST_F(HeldFoldersTest, OneRunningOutTakesBackAllButItsOwnWay) {
  FolderHandle d = NoFolder;
  ASSERT_EQ(OpenWithNoRoomLeft(c, "d", d), 0u);
  EXPECT_EQ(d, HandleOf("a/b/c/d"));
  EXPECT_TRUE(Open(a) && Open(b) && Open(c)) << "its own way stays open";
  EXPECT_FALSE(Open(p) || Open(q)) << "what the rest of the walk held is taken back";
  EXPECT_EQ(fake::OpenFolders, 5);  // the top, a, b, c and d
  CloseFolder(d);
}

TEST_F(HeldFoldersTest, WhatWasTakenBackIsOpenedAgainWhenReached) {
  FolderHandle x = NoFolder;
  ASSERT_EQ(OpenWithNoRoomLeft(root, "x", x), 0u);
  CloseFolder(x);
  ASSERT_FALSE(Open(c));
  FolderHandle folder = NoFolder;
  ASSERT_EQ(ReachHeld(Walk().held, c, folder), 0u);
  EXPECT_EQ(folder, HandleOf("a/b/c"));
  EXPECT_TRUE(Open(a) && Open(b)) << "its way is opened again from the top";
  EXPECT_EQ(fake::OpenFolders, 4);
}

TEST_F(HeldFoldersTest, ReachedWithNoRoomLeftTakesBackTheRestToo) {
  FolderHandle x = NoFolder;
  ASSERT_EQ(OpenWithNoRoomLeft(root, "x", x), 0u);
  CloseFolder(x);
  FolderHandle folder = NoFolder;
  InATask([&]() { ASSERT_EQ(ReachHeld(Walk().held, q, folder), 0u); });
  fake::OpenFolderLimit = fake::OpenFolders + 1;  // room for a alone
  ErrorCode code = 0;
  InATask([&]() { code = ReachHeld(Walk().held, c, folder); });
  fake::OpenFolderLimit = 0;
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(folder, HandleOf("a/b/c"));
  EXPECT_FALSE(Open(p) || Open(q));
}

// What its owner may do to b while the walk does not hold it.
struct Change {
  const char* name;
  void (*make)();
  ErrorCode expected;
};
void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

void MoveBAway() { fake::Move(*fake::Find("a/b"), *fake::Find("p")); }

const Change Changes[] = {
    {"MovedElsewhere", MoveBAway, ErrorPathNotFound},
    {"MovedAwayAnotherPutInItsPlace",
     [] {
       MoveBAway();
       fake::AddFolder("a/b/c/d");
     },
     ErrorLinkRefused},
    {"MovedAwayALinkPutInItsPlace",
     [] {
       MoveBAway();
       fake::AddFolder("a/b", AttributeReparsePoint);
     },
     ErrorLinkRefused},
};

class ChangedWhileTakenBack : public HeldFoldersTest, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangedWhileTakenBack, IsNotWalkedAgain) {
  FolderHandle x = NoFolder;
  ASSERT_EQ(OpenWithNoRoomLeft(root, "x", x), 0u);
  CloseFolder(x);
  GetParam().make();
  const int openBefore = fake::OpenFolders;
  FolderHandle folder = NoFolder;
  EXPECT_EQ(ReachHeld(Walk().held, c, folder), GetParam().expected);
  EXPECT_EQ(ReachHeld(Walk().held, c, folder), GetParam().expected) << "and so it stays";
  EXPECT_FALSE(Open(c));
  EXPECT_EQ(fake::OpenFolders, openBefore + 1) << "only a is open again";
}

INSTANTIATE_TEST_SUITE_P(HeldFolders, ChangedWhileTakenBack, ::testing::ValuesIn(Changes),
                         [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

TEST_F(HeldFoldersTest, OneWorkerAloneTakesNothingBack) {
  StopWorkerPool(Walk().pool);
  StartWorkerPool(Walk().pool, 1);
  FolderHandle x = NoFolder;
  EXPECT_EQ(OpenWithNoRoomLeft(root, "x", x), ErrorTooManyOpenFiles);
  EXPECT_TRUE(Open(a) && Open(b) && Open(c) && Open(p) && Open(q));
}

// A walk alone, short of descriptors, lets go of the upper half of the
// folders marked so on its own way, and reaches them again by name.
TEST_F(HeldFoldersTest, OneWorkerShortLetsGoOfItsMarkedWayHighUp) {
  StopWorkerPool(Walk().pool);
  StartWorkerPool(Walk().pool, 1);
  for (HeldFolder* held : {&a, &b, &c}) held->letGoHighUp = true;
  FolderHandle d = NoFolder;
  ASSERT_EQ(OpenWithNoRoomLeft(c, "d", d), 0u);
  EXPECT_EQ(d, HandleOf("a/b/c/d"));
  EXPECT_FALSE(Open(a)) << "the upper half goes";
  EXPECT_TRUE(Open(b) && Open(c)) << "the lower half, and the folder opened in, stay";
  EXPECT_TRUE(Open(p) && Open(q)) << "nothing off its way";
  CloseFolder(d);
  FolderHandle folder = NoFolder;
  ASSERT_EQ(ReachHeld(Walk().held, a, folder), 0u);
  EXPECT_EQ(folder, HandleOf("a"));
}

TEST_F(HeldFoldersTest, AWayNotMarkedIsKeptWhole) {
  StopWorkerPool(Walk().pool);
  StartWorkerPool(Walk().pool, 1);
  b.letGoHighUp = true;
  FolderHandle d = NoFolder;
  EXPECT_EQ(OpenWithNoRoomLeft(c, "d", d), ErrorTooManyOpenFiles) << "b alone may go, and is the lower half";
  EXPECT_TRUE(Open(a) && Open(b) && Open(c));
}

// Several workers: the others' folders go first, then the worker's own way.
TEST_F(HeldFoldersTest, ManyWorkersShortLetGoOfTheirMarkedWayToo) {
  for (HeldFolder* held : {&a, &b, &c}) held->letGoHighUp = true;
  fake::OpenFolderLimit = fake::OpenFolders - 2;  // room only once p, q and a are closed
  FolderHandle d = NoFolder;
  ErrorCode code = 0;
  InATask([&]() { code = OpenBelowHeld(Walk().held, c, Named("d"), FileId(), d); });
  fake::OpenFolderLimit = 0;
  ASSERT_EQ(code, 0u);
  EXPECT_FALSE(Open(p) || Open(q) || Open(a));
  EXPECT_TRUE(Open(b) && Open(c));
  CloseFolder(d);
}

// A worker lets go of its own way high up, without a turn, as far as nothing
// below was handed on: a, b and c below the top, all marked, from c.
struct OwnWay {
  const char* name;
  std::size_t keep;
  void (*prepare)(HeldFolder& a, HeldFolder& b, HeldFolder& c);
  bool aOpen, bOpen;
  std::size_t stayOpen;
};
void PrintTo(const OwnWay& way, std::ostream* out) { *out << way.name; }

const OwnWay OwnWays[] = {
    {"KeepsTheNearest", 1, [](HeldFolder&, HeldFolder&, HeldFolder&) {}, false, true, 1},
    {"KeepingNoneLetsGoOfAll", 0, [](HeldFolder&, HeldFolder&, HeldFolder&) {}, false, false, 0},
    {"KeepingMoreThanThereAre", 5, [](HeldFolder&, HeldFolder&, HeldFolder&) {}, true, true, 2},
    {"StopsAtWorkHandedOnBelow", 0, [](HeldFolder&, HeldFolder& b, HeldFolder&) { b.handedOn = true; }, true, true,
     0},
    {"NothingWhenItsOwnWorkWasHandedOn", 0, [](HeldFolder&, HeldFolder&, HeldFolder& c) { c.handedOn = true; },
     true, true, 0},
    {"StopsAtAFolderNotMarked", 0, [](HeldFolder& a, HeldFolder&, HeldFolder&) { a.letGoHighUp = false; }, true,
     false, 0},
};

class OwnWayLetGo : public HeldFoldersTest, public ::testing::WithParamInterface<OwnWay> {};

TEST_P(OwnWayLetGo, ClosesOnlyWhatNoOtherWorkerCanReach) {
  const OwnWay& way = GetParam();
  for (HeldFolder* held : {&a, &b, &c}) held->letGoHighUp = true;
  way.prepare(a, b, c);
  const int openBefore = fake::OpenFolders;
  std::size_t stayOpen = 0;
  InATask([&]() { stayOpen = LetGoOfOwnWay(Walk().held, c, way.keep); });
  EXPECT_EQ(stayOpen, way.stayOpen);
  EXPECT_EQ(Open(a), way.aOpen);
  EXPECT_EQ(Open(b), way.bOpen);
  EXPECT_TRUE(Open(c) && Open(root) && Open(p) && Open(q)) << "the folder it is at, the top and the rest stay";
  EXPECT_EQ(fake::OpenFolders, openBefore - (way.aOpen ? 0 : 1) - (way.bOpen ? 0 : 1));
  // What went is reached again by name, and is the same folder.
  FolderHandle folder = NoFolder;
  ASSERT_EQ(ReachHeld(Walk().held, a, folder), 0u);
  EXPECT_EQ(folder, HandleOf("a"));
}

INSTANTIATE_TEST_SUITE_P(HeldFolders, OwnWayLetGo, ::testing::ValuesIn(OwnWays),
                         [](const ::testing::TestParamInfo<OwnWay>& info) { return std::string(info.param.name); });
