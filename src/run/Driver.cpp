#include "run/Driver.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "UFichiers.h"
#include "bins/BinChoice.h"
#include "log/Journal.h"
#include "log/OrderedLog.h"
#include "log/Progress.h"
#include "log/RunLog.h"
#include "log/Tally.h"
#include "run/Console.h"
#include "run/Options.h"
#include "text/Messages.h"
#include "text/Texts.h"
#include "text/VisibleText.h"
#include "walk/Sweep.h"

Text NormaliseAnswer(const Text& line) {
  const Text answer = UpperAscii(TrimText(line)).substr(0, 1);
  return answer == u"Y" || answer == u"N" ? answer : Text();
}

Answer AskConfirmation() {
  for (;;) {
    WriteConsoleText(FilledMessage(Message::Question, {{u"target", WithVisibleControls(Settings.targetFolder)}}));
    Text line;
    const bool read = ReadConsoleLine(line);
    const Text answer = NormaliseAnswer(line);
    if (answer == u"Y") return Answer::Yes;
    if (answer == u"N") return Answer::No;
    if (!read) return Answer::NoAnswer;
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

int ExitCodeFor(SweepEnd end) {
  switch (end) {
    case SweepEnd::Stopped: return ExitStopped;
    case SweepEnd::TargetUnreadable: return ExitTargetUnreadable;
    case SweepEnd::Finished: break;
  }
  return Tally.inError > 0 || Tally.foldersRefused > 0 ? ExitBinsInError : ExitDone;
}

// A listing is read where it runs: its lines go to the console too, as the
// log has them but for their stamps (the console is watched as they come).
// A console that fails stops the echo only; the log is kept whole, and the
// failure reported once it is saved.
ConsoleFailure EchoFailure;
bool EchoFailed = false;
// From the end of the sweep on, the lines wait for the log to be saved:
// a console closed under the run must not hold up its account.
bool EchoHeld = false;
std::vector<Text> HeldEcho;

// Every run starts with no echo failed nor held, a listing with its echo.
void StartEcho(bool listOnly) {
  EchoFailed = false;
  EchoFailure = ConsoleFailure{};
  EchoHeld = false;
  HeldEcho.clear();
  if (!listOnly) return;
  EchoLinesOut([](const std::vector<Text>& lines) {
    if (EchoHeld) {
      HeldEcho.insert(HeldEcho.end(), lines.begin(), lines.end());
      return true;
    }
    if (PrintAboveStatusLine(lines, EchoFailure)) return true;
    EchoFailed = true;
    return false;
  });
  BinBoundCountsAllLines(true);
}

// No deletion without a record: without its journal the run does nothing.
bool OpenRunJournal() {
  if (StartRunJournal(Settings.logPath)) {
    AddLogLine(StartLine(Settings), Text());
    if (RunJournalIsWhole()) return true;
    EndRunJournal(true);
  }
  WriteConsoleLine(WithVisibleControls(FilledMessage(Message::NoJournal, {{u"path", RunJournalPath()}})));
  return false;
}

// The log saved; false when it could not be, `keptInJournal` telling
// whether the journal still holds its lines. `savedTo` is the file that
// holds the lines: the day's file or a side file. The console is not touched.
bool CloseRunLog(Text& savedTo, bool& keptInJournal) {
  const bool saved = SaveRunLog(Settings.logPath, &savedTo) != SaveOutcome::Failed;
  keptInJournal = EndRunJournal(saved);
  ReleaseRunLog();
  return saved;
}

// Keeps the first failure of the console; true while there is none.
bool Shown(bool written, const ConsoleFailure& failure, ConsoleFailure& first, bool shownSoFar) {
  if (!written && shownSoFar) first = failure;
  return shownSoFar && written;
}

// What the end of a run shows, once its log is closed: the status line
// erased, a listing's last lines, a log that could not be saved; then
// whatever output is still held. False, `first` telling why, when the
// console failed here or earlier; a log lost is still said after a failure.
bool ShowRunEnd(bool saved, bool keptInJournal, ConsoleFailure& first) {
  ConsoleFailure failure;
  bool shown = Shown(EraseProgress(failure), failure, first, true);
  shown = Shown(!EchoFailed, EchoFailure, first, shown);
  if (shown && !HeldEcho.empty()) shown = Shown(PrintAboveStatusLine(HeldEcho, failure), failure, first, shown);
  HeldEcho.clear();
  if (!saved) {
    const Text lost = FilledMessage(Message::LogNotSaved, {{u"path", Settings.logPath}});
    shown = Shown(PutConsoleLine(WithVisibleControls(lost), failure), failure, first, shown);
    const Text kept = FilledMessage(Message::KeptInJournal, {{u"path", RunJournalPath()}});
    if (keptInJournal) shown = Shown(PutConsoleLine(WithVisibleControls(kept), failure), failure, first, shown);
  }
  return Shown(FlushConsole(failure), failure, first, shown);
}

// A run that ends with 2 or 3 says so on the error stream too, where a
// terminal or cron shows it; the console's output stays as it was.
// The error stream's bytes are the console's code page (the layer encodes
// them): a lone surrogate of a Linux name becomes "?", as on the console.
void ReportFailedRun(int exitCode, const Text& logFile) {
  if (exitCode != ExitBinsInError && exitCode != ExitTargetUnreadable) return;
  const std::int32_t inError = Tally.inError;
  // No bin in error, yet folders refused for their numbers: those are told.
  const std::int32_t refused = inError == 0 ? std::int32_t(Tally.foldersRefused) : 0;
  const Text report =
      exitCode != ExitBinsInError
          ? FilledMessage(Message::TargetUnreadableReport, {{u"target", Settings.targetFolder}, {u"path", logFile}})
          : FilledMessage(refused > 0 ? Message::FoldersRefusedReport : Message::BinsInErrorReport,
                          {{u"n", DecimalText(refused > 0 ? refused : inError)},
                           {u"s", PluralS(refused > 0 ? refused : inError)},
                           {u"path", logFile}});
  WriteErrorLine(TextToUtf8(WithVisibleControls(FilledMessage(Message::ErrorStreamReport, {{u"report", report}}))));
}

// True when the run may go on; otherwise `exitCode` tells why it does not.
// A run that only lists deletes nothing, and asks nothing. No answer (a
// scheduled task without /Y) did nothing: a scheduler must not take it for
// a success.
bool Confirmed(int& exitCode) {
  if (!Settings.confirm || Settings.listOnly) return true;
  const Answer answer = AskConfirmation();
  exitCode = answer == Answer::No ? ExitDone : ExitNothingDone;
  return answer == Answer::Yes;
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
    case ParseOutcome::UsageAsked: return ExitDone;
    case ParseOutcome::UsageForMistake: return ExitNothingDone;
    // Without its log the run would leave no account: it must not pass for a success.
    case ParseOutcome::NoDocumentsFolder: return ExitFailed;
    case ParseOutcome::Proceed: break;
  }
  int refused = ExitDone;
  if (!Confirmed(refused)) return refused;
  // From here on a stop only raises the flag: this run's account is kept.
  WatchForStop();
  CreateRunLog();
  Mode = ModeFor(Settings.listOnly, Settings.ageDays, CurrentFileTime());
  StartEcho(Mode.listOnly);
  const std::vector<Text> foreign = TakeUpLeftJournals(Settings.logPath);
  if (!OpenRunJournal()) return ExitFailed;
  WarnOfUntrustedJournals(Settings.logPath, foreign);
  ResetTally();
  StartProgress(Mode.listOnly);
  const SweepEnd end = ScanForBins(Settings.targetFolder, WorkerCount(Settings, UsableProcessors()));
  // The account first, the console last: a console closed under the run
  // (the very reason of many stops) neither holds up nor skips the save.
  EchoHeld = true;
  if (end == SweepEnd::Stopped) AddWarning(MessageText(Message::RunStopped));
  AddLogLine(Mode.listOnly ? BuildListSummary(Mode.byAge) : BuildSummary(Mode.byAge), Text());
  Text logFile;
  bool keptInJournal = false;
  const bool saved = CloseRunLog(logFile, keptInJournal);
  RunLogClosed();
  ConsoleFailure consoleFailure;
  const bool shown = ShowRunEnd(saved, keptInJournal, consoleFailure);
  if (!saved) return ExitFailed;
  // A stopped run says so by its exit code, whatever its console did.
  if (!shown && end != SweepEnd::Stopped) FailConsoleWrite(consoleFailure);
  const int exitCode = ExitCodeFor(end);
  ReportFailedRun(exitCode, logFile);
  return exitCode;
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
      WriteConsoleLine(WithVisibleControls(FailureReport(failure, InvalidBytes::Replace)));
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
