#include "text/ErrorTexts.h"

#include "double/TestSupport.h"
#include "text/Messages.h"

using ErrorTexts = FakePlatformTest;

TEST_F(ErrorTexts, TheSystemTextLosesItsTrailingStopAndLineBreak) {
  EXPECT_EQ(ErrorText(ErrorAccessDenied), u"Message 5");
  EXPECT_EQ(ErrorText(0xDEAD), u"");
}

// A volume mounted in a bin is never removed: its warning says so, not what
// the system says of the code (reparse points) nor "in use", which would
// have the administrator wait for sessions that hold nothing.
TEST_F(ErrorTexts, AMountPointHasItsOwnText) {
  EXPECT_EQ(ErrorText(ErrorMountPoint), MessageText(Message::MountPointKept));
  EXPECT_NE(ErrorText(ErrorMountPoint), ErrorText(ErrorSharingViolation));
}
