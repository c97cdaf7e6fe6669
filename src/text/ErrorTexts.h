// The texts of the error codes the program reports.
#pragma once

#include "platform/Platform.h"

// The system's text for a code, without its trailing full stop and line
// break; where the system has none of its own, the program's.
Text ErrorText(ErrorCode code);
