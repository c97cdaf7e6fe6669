// The run: options, confirmation, log, sweep, summary, and the one place
// where an unexpected failure is reported.
#pragma once

#include <exception>
#include <string>

#include "platform/Platform.h"

// What the exit code tells a scheduler.
constexpr int ExitDone = 0;            // finished with no bin in error; usage asked for; answer N
constexpr int ExitFailed = 1;          // no Documents, no log kept, the failure report
constexpr int ExitBinsInError = 2;     // finished, at least one bin in error
constexpr int ExitTargetUnreadable = 3;  // the target could not be opened or listed
constexpr int ExitStopped = 4;         // stopped before its end
constexpr int ExitNothingDone = 5;     // a mistake in the parameters, or no answer to the question

enum class Answer { Yes, No, NoAnswer };
struct RunContext;
struct RunSettings;
// Asks the Y/N question about the run's target until the answer is Y or N,
// or the input ends.
Answer AskConfirmation(const RunSettings& settings);
// "Y" or "N" when the answer line means one of them, else empty.
Text NormaliseAnswer(const Text& line);
// The readable name of an exception's class, such as std::bad_alloc.
std::string ExceptionKind(const std::exception& failure);
// The log's first line for these options: what the run does, the target,
// and the age limit when there is one.
Text StartLine(const RunSettings& settings);
// Steps of a run from the options to the saved log; returns the exit code.
int RunSweep(RunContext& run);
// The whole process; returns its exit code.
int RunProgram(int argc, char** argv);
