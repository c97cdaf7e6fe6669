#include "Driver.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "BinChoice.h"
#include "Console.h"
#include "Messages.h"
#include "Options.h"
#include "Progress.h"
#include "RunLog.h"
#include "Sweep.h"
#include "Tally.h"
#include "Texts.h"
#include "UFichiers.h"

Text NormaliseAnswer(const Text& line) {
  const Text answer = UpperAscii(TrimText(line)).substr(0, 1);
  return answer == u"Y" || answer == u"N" ? answer : Text();
}

bool AskConfirmation() {
  for (;;) {
    WriteConsoleText(FilledMessage(Message::Question, {{u"target", Settings.targetFolder}}));
    Text line;
    const bool read = ReadConsoleLine(line);
    const Text answer = NormaliseAnswer(line);
    if (answer == u"Y") return true;
    if (answer == u"N" || !read) return false;
  }
}

std::string ExceptionKind(const std::exception& failure) {
  const char* mangled = typeid(failure).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? readable.get() : mangled;
}

namespace {

Text FailureReport(const std::exception& failure, InvalidBytes invalid) {
  return FilledMessage(Message::FailureReport, {{u"kind", Utf8ToText(ExceptionKind(failure))},
                                                {u"reason", Utf8ToText(failure.what(), invalid)}});
}

// The error stream gets the report's bytes as they came, invalid ones included.
std::string ErrorStreamReport(const Text& report) {
  return TextToUtf8(FilledMessage(Message::ErrorStreamReport, {{u"report", report}}), InvalidBytes::Keep);
}

}  // namespace

Text StartLine(const RunSettings& settings) {
  const Message start = settings.listOnly ? Message::RunStartListOnly : Message::RunStart;
  const Text line = FilledMessage(start, {{u"target", settings.targetFolder}});
  if (settings.ageDays == 0) return line;
  return FilledMessage(Message::RunStartAgeLimit,
                       {{u"start", line}, {u"n", DecimalText(settings.ageDays)}, {u"s", PluralS(settings.ageDays)}});
}

int RunSweep() {
  switch (ParseCommandLine()) {
    case ParseOutcome::UsageShown: return 0;
    // Without its log the run would leave no account: it must not pass for a success.
    case ParseOutcome::NoDocumentsFolder: return 1;
    case ParseOutcome::Proceed: break;
  }
  if (Settings.confirm && !AskConfirmation()) return 0;
  CreateRunLog();
  Mode = ModeFor(Settings.listOnly, Settings.ageDays, CurrentFileTime());
  AddLogLine(StartLine(Settings), Text());
  ResetTally();
  StartProgress(Mode.listOnly);
  ScanForBins(ToSweepPath(Settings.targetFolder));
  EndProgress();
  AddLogLine(Mode.listOnly ? BuildListSummary() : BuildSummary(), Text());
  SaveRunLog(Settings.logPath);
  ReleaseRunLog();
  return 0;
}

int RunProgram(int argc, char** argv) {
  try {
    StartPlatform(argc, argv);
    const int exitCode = RunSweep();
    FinishConsole();
    return exitCode;
  } catch (const std::exception& failure) {
    try {
      EndProgress();
      WriteConsoleLine(FailureReport(failure, InvalidBytes::Replace));
      FinishConsole();
    } catch (...) {
      WriteErrorLine(ErrorStreamReport(FailureReport(failure, InvalidBytes::Keep)));
    }
    return 1;
  } catch (...) {
    WriteErrorLine(ErrorStreamReport(MessageText(Message::UnknownFailure)));
    return 1;
  }
}
