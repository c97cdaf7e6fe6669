// One run of the program: what its command line decided, its log, its walk.
// RunProgram owns one and hands it down; each test makes its own.
#pragma once

#include <vector>

#include "log/LogContext.h"
#include "platform/Platform.h"
#include "run/Options.h"
#include "walk/WalkContext.h"

struct RunContext {
  RunSettings settings;
  LogContext log;
  WalkContext walk{log};
  // A listing is echoed to the console as it runs: a console that fails
  // stops the echo only, and the failure is reported once the log is saved.
  ConsoleFailure echoFailure;
  bool echoFailed = false;
  // From the end of the sweep on, the lines wait for the log to be saved:
  // a console closed under the run must not hold up its account.
  bool echoHeld = false;
  std::vector<Text> heldEcho;
};
