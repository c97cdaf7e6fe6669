#include "Sweep.h"

#include "TestSupport.h"
#include "UFichiers.h"

namespace {

using Strings = std::vector<std::string>;

constexpr const char* Stamp = "20/12/2026 09:05:07 (avertissement) ";

class SweepTest : public FakePlatformTest {
 protected:
  static void Sweep() { ScanForBins(ToSweepPath(fake::TreeBase)); }
  static void ExpectTally(int emptied, int alreadyEmpty, int inError, int filesDeleted) {
    EXPECT_EQ(Tally.emptied, emptied);
    EXPECT_EQ(Tally.alreadyEmpty, alreadyEmpty);
    EXPECT_EQ(Tally.inError, inError);
    EXPECT_EQ(Tally.filesDeleted, filesDeleted);
  }
  static Strings Removals() {
    Strings removals;
    const std::size_t base = fake::TreeBase.size() + 1;
    for (const Text& removal : fake::Removals) {
      const std::size_t space = removal.find(u' ');
      const Text path = ToMessagePath(removal.substr(space + 1));
      std::string relative = U8(path.substr(base));
      for (char& c : relative)
        if (c == char(PathSeparator)) c = '/';
      removals.push_back(U8(removal.substr(0, space)) + " " + relative);
    }
    return removals;
  }
  static std::string CannotList(const std::string& relative, ErrorCode code) {
    return Stamp + std::string("Erreur en accédant au répertoire \"") + Below(relative) + "\" Message " +
           std::to_string(code);
  }
  static std::string CannotRemove(const std::string& relative, ErrorCode code) {
    return Stamp + std::string("Erreur en supprimant \"") + Below(relative) + "\". Message " +
           std::to_string(code);
  }
};

}  // namespace

TEST_F(SweepTest, ARealisticTree) {
  fake::AddBin("pupil1/$RECYCLE.BIN");
  fake::AddFile("pupil1/$RECYCLE.BIN/desktop.INI", AttributeHidden | AttributeSystem);
  fake::AddFile("pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RAB12.docx");
  fake::AddFile("pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$IAB12.docx");
  fake::AddFile("pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/DESKTOP.ini");
  fake::AddFile("pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RCD34/notes.txt", AttributeReadOnly);
  fake::AddFile("pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RCD34/deep/more.txt");
  fake::AddBin("pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RECYCLE.BIN");  // a bin in a bin is content
  fake::AddFile("pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RECYCLE.BIN/x");
  fake::AddFile("pupil1/Documents/devoir.odt");
  fake::AddBin("pupil2/$RECYCLE.BIN");
  fake::AddFile("pupil2/$RECYCLE.BIN/Desktop.ini");
  fake::AddBin("pupil3/$RECYCLE.BIN");
  fake::AddFile("pupil3/$RECYCLE.BIN/desktop.ini");
  fake::AddFile("pupil3/$RECYCLE.BIN/THUMBS.DB");
  fake::AddFolder("pupil4/$RECYCLE.BIN");  // no hidden and system: an ordinary folder
  fake::AddFile("pupil4/$RECYCLE.BIN/keep.txt");
  fake::AddBin("pupil4/$RECYCLE.BIN/inner/$RECYCLE.BIN");
  fake::AddFile("pupil4/$RECYCLE.BIN/inner/$RECYCLE.BIN/$R1.txt");
  fake::AddFolder("pupil5/$RECYCLE.BIN", AttributeHidden);  // hidden alone is not enough
  fake::AddFile("pupil5/$RECYCLE.BIN/keep.txt");
  fake::AddBin("$Recycle.Bin");  // a bin at the target itself, in another letter case
  fake::AddFile("$Recycle.Bin/Thumbs.db");
  fake::AddFile("$Recycle.Bin/$R2.txt");
  fake::AddFile("loose.txt");

  Sweep();

  const std::string rootBin = CaseSensitiveNames ? "$Recycle.Bin" : "$RECYCLE.BIN";
  EXPECT_EQ(Removals(), (Strings{
                            "file pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RAB12.docx",
                            "file pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$IAB12.docx",
                            "file pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/DESKTOP.ini",
                            "file pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RCD34/notes.txt",
                            "file pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RCD34/deep/more.txt",
                            "folder pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RCD34/deep",
                            "file pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RECYCLE.BIN/x",
                            "folder pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RCD34",
                            "folder pupil1/$RECYCLE.BIN/S-1-5-21-7-1001/$RECYCLE.BIN",
                            "folder pupil1/$RECYCLE.BIN/S-1-5-21-7-1001",
                            "file pupil4/$RECYCLE.BIN/inner/$RECYCLE.BIN/$R1.txt",
                            "file " + rootBin + "/Thumbs.db",
                            "file " + rootBin + "/$R2.txt",
                        }));
  ExpectTally(3, 2, 0, 9);
  EXPECT_TRUE(Log.lines.empty());
  EXPECT_EQ(fake::TreePaths(), (Strings{
                                   "pupil1/", "pupil1/$RECYCLE.BIN/", "pupil1/$RECYCLE.BIN/desktop.INI",
                                   "pupil1/Documents/", "pupil1/Documents/devoir.odt",
                                   "pupil2/", "pupil2/$RECYCLE.BIN/", "pupil2/$RECYCLE.BIN/Desktop.ini",
                                   "pupil3/", "pupil3/$RECYCLE.BIN/", "pupil3/$RECYCLE.BIN/desktop.ini",
                                   "pupil3/$RECYCLE.BIN/THUMBS.DB",
                                   "pupil4/", "pupil4/$RECYCLE.BIN/", "pupil4/$RECYCLE.BIN/keep.txt",
                                   "pupil4/$RECYCLE.BIN/inner/", "pupil4/$RECYCLE.BIN/inner/$RECYCLE.BIN/",
                                   "pupil5/", "pupil5/$RECYCLE.BIN/", "pupil5/$RECYCLE.BIN/keep.txt",
                                   "$Recycle.Bin/", "loose.txt",
                               }));
}

TEST_F(SweepTest, AFileInUseGivesItsWarningThenOneForEachEnclosingFolder) {
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFile("p/$RECYCLE.BIN/top.txt");
  fake::AddFile("p/$RECYCLE.BIN/S-1/a/held.txt").removeError = 32;
  fake::AddFile("p/$RECYCLE.BIN/S-1/a/free.txt");
  fake::AddFile("p/$RECYCLE.BIN/S-2/b.txt");
  Sweep();
  EXPECT_EQ(LogLines(), (Strings{
                            CannotRemove("p/$RECYCLE.BIN/S-1/a/held.txt", 32),
                            CannotRemove("p/$RECYCLE.BIN/S-1/a", 145),
                            CannotRemove("p/$RECYCLE.BIN/S-1", 145),
                        }));
  EXPECT_EQ(Removals(), (Strings{"file p/$RECYCLE.BIN/top.txt", "file p/$RECYCLE.BIN/S-1/a/free.txt",
                                 "file p/$RECYCLE.BIN/S-2/b.txt", "folder p/$RECYCLE.BIN/S-2"}));
  ExpectTally(0, 0, 1, 3);
}

TEST_F(SweepTest, FoldersThatCannotBeListed) {
  fake::AddFolder("locked").listError = 5;
  fake::AddBin("locked/$RECYCLE.BIN");
  fake::AddFolder("closed").openError = 5;
  fake::AddBin("unlistable/$RECYCLE.BIN").listError = 5;    // nothing is known of its content
  // Windows lists hidden and system: a bin that cannot be opened is still
  // known as one. Linux reads them from the opened folder: one that cannot be
  // opened may be a bin, of unknown content, and counts in error too.
  fake::AddBin("unopenable/$RECYCLE.BIN").openError = 32;
  fake::AddFile("unopenable/$RECYCLE.BIN/x");
  fake::AddBin("inner/$RECYCLE.BIN");
  fake::AddFile("inner/$RECYCLE.BIN/S-1/x");
  fake::Find("inner/$RECYCLE.BIN/S-1")->listError = 5;
  fake::AddFile("ok/$RECYCLE.BIN/y");
  fake::Find("ok/$RECYCLE.BIN")->attributes |= AttributeHidden | AttributeSystem;
  Sweep();
  EXPECT_EQ(LogLines(), (Strings{
                            CannotList("locked", 5),
                            CannotList("closed", 5),
                            CannotList("unlistable/$RECYCLE.BIN", 5),
                            CannotList("unopenable/$RECYCLE.BIN", 32),
                            CannotList("inner/$RECYCLE.BIN/S-1", 5),
                            CannotRemove("inner/$RECYCLE.BIN/S-1", 145),
                        }));
  ExpectTally(1, 0, 3, 1);
}

TEST_F(SweepTest, ATargetThatIsNotThere) {
  ScanForBins(ToSweepPath(fake::TreeBase + u"x"));
  ASSERT_EQ(Log.lines.size(), 1u);
  EXPECT_NE(U8(Log.lines[0]).find("Erreur en accédant au répertoire \"" + U8(fake::TreeBase) + "x\" Message 3"),
            std::string::npos);
  ExpectTally(0, 0, 0, 0);
}

TEST_F(SweepTest, LinksAreNeverFollowed) {
  // A link in the walk is skipped, even with a bin behind it.
  fake::AddFolder("link", AttributeReparsePoint);
  fake::AddBin("link/$RECYCLE.BIN");
  fake::AddFile("link/$RECYCLE.BIN/canary");
  // Links inside a bin are removed themselves; what they lead to is never entered.
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFolder("p/$RECYCLE.BIN/S-1/jump", AttributeReparsePoint);
  fake::AddFile("p/$RECYCLE.BIN/S-1/jump/canary");
  fake::AddFile("p/$RECYCLE.BIN/S-1/filelink", AttributeReparsePoint);
  Sweep();
  EXPECT_EQ(Removals(), (Strings{"file p/$RECYCLE.BIN/S-1/filelink", "folder p/$RECYCLE.BIN/S-1/jump",
                                 "folder p/$RECYCLE.BIN/S-1"}));
  EXPECT_NE(fake::Find("link/$RECYCLE.BIN/canary"), nullptr);
  ExpectTally(1, 0, 0, 1);
}

TEST_F(SweepTest, EntriesGoneMeanwhileCountAsRemoved) {
  fake::AddBin("p/$RECYCLE.BIN");
  fake::AddFile("p/$RECYCLE.BIN/gone.txt").removeError = ErrorFileNotFound;
  fake::AddFolder("p/$RECYCLE.BIN/gone").removeError = ErrorPathNotFound;
  fake::AddFile("p/$RECYCLE.BIN/dir-now/x");
  fake::Find("p/$RECYCLE.BIN/dir-now")->removeError = 267;  // turned into a file: not gone
  Sweep();
  EXPECT_EQ(LogLines(), (Strings{CannotRemove("p/$RECYCLE.BIN/dir-now", 267)}));
  ExpectTally(0, 0, 1, 2);
}

TEST_F(SweepTest, ATreeDeeperThanAnyStack) {
  std::string path;
  for (int level = 0; level < 20000; ++level) path += "d/";
  fake::AddBin(path + "$RECYCLE.BIN");
  fake::AddFile(path + "$RECYCLE.BIN/" + path + "x");
  fake::RecordRemovals = false;
  Sweep();
  ExpectTally(1, 0, 0, 1);
  EXPECT_EQ(fake::Find(path + "$RECYCLE.BIN")->children.size(), 0u);
  EXPECT_EQ(fake::RemovalCount, 20001);
}
