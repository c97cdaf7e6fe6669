#include "ErrorTexts.h"

#include "TestSupport.h"

using ErrorTexts = FakePlatformTest;

TEST_F(ErrorTexts, TheSystemTextLosesItsTrailingStopAndLineBreak) {
  EXPECT_EQ(ErrorText(ErrorAccessDenied), u"Message 5");
  EXPECT_EQ(ErrorText(0xDEAD), u"");
}
