// The console as the program uses it: a failure to read or write it ends the
// run with a one-line report of what failed and the system's reason.
#pragma once

#include "platform/Platform.h"

void WriteConsoleText(const Text& text);
void WriteConsoleLine(const Text& text);
// Reads one line without its line end. Returns false at the end of input,
// with an empty line, and does so again on every later call.
bool ReadConsoleLine(Text& line);
// Ends the run as a failed write does, with the failure's reason.
[[noreturn]] void FailConsoleWrite(const ConsoleFailure& failure);
// Writes out whatever output is still held.
void FinishConsole();
