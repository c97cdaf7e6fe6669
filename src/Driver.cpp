#include "Driver.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "Console.h"
#include "Options.h"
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
    WriteConsoleText(u"Vider les corbeilles situées à l'interieur du répertoire \"" +
                     Settings.targetFolder + u"\" ? Y/N ");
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

int RunSweep() {
  switch (ParseCommandLine()) {
    case ParseOutcome::UsageShown: return 0;
    // Without its log the run would leave no account: it must not pass for a success.
    case ParseOutcome::NoDocumentsFolder: return 1;
    case ParseOutcome::Proceed: break;
  }
  if (Settings.confirm && !AskConfirmation()) return 0;
  CreateRunLog();
  AddLogLine(u"Vider les corbeilles du répertoire \"" + Settings.targetFolder + u"\"", Text());
  ResetTally();
  ScanForBins(ToSweepPath(Settings.targetFolder));
  AddLogLine(BuildSummary(), Text());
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
      WriteConsoleLine(Utf8ToText(ExceptionKind(failure) + ": " + failure.what()));
      FinishConsole();
    } catch (...) {
      WriteErrorLine("binsweep: " + ExceptionKind(failure) + ": " + failure.what());
    }
    return 1;
  } catch (...) {
    WriteErrorLine("binsweep: échec inattendu, d'un type inconnu");
    return 1;
  }
}
