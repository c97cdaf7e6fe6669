#include "run/Driver.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "UFichiers.h"
#include "bins/BinChoice.h"
#include "log/InProgress.h"
#include "log/OrderedLog.h"
#include "log/Progress.h"
#include "log/RunLog.h"
#include "log/Tally.h"
#include "run/Console.h"
#include "run/Options.h"
#include "run/RunContext.h"
#include "text/Messages.h"
#include "text/Texts.h"
#include "text/VisibleText.h"
#include "walk/Sweep.h"

Text NormaliseAnswer(const Text& line) {
  const Text answer = UpperAscii(TrimText(line)).substr(0, 1);
  return answer == u"Y" || answer == u"N" ? answer : Text();
}

Answer AskConfirmation(const RunSettings& settings) {
  for (;;) {
    WriteConsoleText(FilledMessage(Message::Question, {{u"target", WithVisibleControls(settings.targetFolder)}}));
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

int ExitCodeFor(const RunContext& run, SweepEnd end) {
  switch (end) {
    case SweepEnd::Stopped: return ExitStopped;
    case SweepEnd::TargetUnreadable: return ExitTargetUnreadable;
    case SweepEnd::Finished: break;
  }
  return run.log.tally.inError > 0 || run.log.tally.foldersRefused > 0 ? ExitBinsInError : ExitDone;
}

// A listing is read where it runs: its lines go to the console too, as the
// log has them but for their stamps (the console is watched as they come).
// A console that fails stops the echo only; the log is kept whole, and the
// failure reported once it is saved.
// Every run starts with no echo failed nor held, a listing with its echo.
void StartEcho(RunContext& run, bool listOnly) {
  run.echoFailed = false;
  run.echoFailure = ConsoleFailure{};
  run.echoHeld = false;
  run.heldEcho.clear();
  if (!listOnly) return;
  EchoLinesOut(run.log, [&run](const std::vector<Text>& lines) {
    if (run.echoHeld) {
      run.heldEcho.insert(run.heldEcho.end(), lines.begin(), lines.end());
      return true;
    }
    if (PrintAboveStatusLine(run.log, lines, run.echoFailure)) return true;
    run.echoFailed = true;
    return false;
  });
  BinBoundCountsAllLines(run.log, true);
}

// No deletion without a record: without its file in progress the run does nothing.
bool OpenFileInProgress(RunContext& run) {
  const RunSettings& settings = run.settings;
  if (StartFileInProgress(run.log.inProgress, settings.logPath)) {
    AddLogLine(run.log, StartLine(settings), Text());
    if (FileInProgressIsWhole(run.log.inProgress)) return true;
    EndFileInProgress(run.log.inProgress, true);
  }
  const Text path = FileInProgressPath(run.log.inProgress);
  WriteConsoleLine(WithVisibleControls(FilledMessage(Message::NoFileInProgress, {{u"path", path}})));
  return false;
}

// The log saved; false when it could not be, `keptInProgress` telling
// whether the file in progress still holds its lines. `savedTo` is the file
// that holds the lines: the day's file or a side file. The console is not touched.
bool CloseRunLog(RunContext& run, Text& savedTo, bool& keptInProgress) {
  const RunSettings& settings = run.settings;
  const bool saved = SaveRunLog(run.log, settings.logPath, &savedTo) != SaveOutcome::Failed;
  keptInProgress = EndFileInProgress(run.log.inProgress, saved);
  ReleaseRunLog(run.log);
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
bool ShowRunEnd(RunContext& run, bool saved, bool keptInProgress, ConsoleFailure& first) {
  ConsoleFailure failure;
  bool shown = Shown(EraseProgress(run.log, failure), failure, first, true);
  shown = Shown(!run.echoFailed, run.echoFailure, first, shown);
  if (shown && !run.heldEcho.empty())
    shown = Shown(PrintAboveStatusLine(run.log, run.heldEcho, failure), failure, first, shown);
  run.heldEcho.clear();
  if (!saved) {
    const Text lost = FilledMessage(Message::LogNotSaved, {{u"path", run.settings.logPath}});
    shown = Shown(PutConsoleLine(WithVisibleControls(lost), failure), failure, first, shown);
    const Text path = FileInProgressPath(run.log.inProgress);
    const Text kept = FilledMessage(Message::KeptInFileInProgress, {{u"path", path}});
    if (keptInProgress) shown = Shown(PutConsoleLine(WithVisibleControls(kept), failure), failure, first, shown);
  }
  return Shown(FlushConsole(failure), failure, first, shown);
}

// A run that ends with 2 or 3 says so on the error stream too, where a
// terminal or cron shows it; the console's output stays as it was.
// The error stream's bytes are the console's code page (the layer encodes
// them): a lone surrogate of a Linux name becomes "?", as on the console.
void ReportFailedRun(const RunContext& run, int exitCode, const Text& logFile) {
  const RunSettings& settings = run.settings;
  if (exitCode != ExitBinsInError && exitCode != ExitTargetUnreadable) return;
  const std::int32_t inError = run.log.tally.inError;
  // No bin in error, yet folders refused for their numbers: those are told.
  const std::int32_t refused = inError == 0 ? std::int32_t(run.log.tally.foldersRefused) : 0;
  const Text report =
      exitCode != ExitBinsInError
          ? FilledMessage(Message::TargetUnreadableReport, {{u"target", settings.targetFolder}, {u"path", logFile}})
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
bool Confirmed(const RunSettings& settings, int& exitCode) {
  if (!settings.confirm || settings.listOnly) return true;
  const Answer answer = AskConfirmation(settings);
  exitCode = answer == Answer::No ? ExitDone : ExitNothingDone;
  return answer == Answer::Yes;
}

// Before a failure report: its line must not land on the status line.
void EndProgress(LogContext& log) {
  ConsoleFailure failure;
  if (!EraseProgress(log, failure)) FailConsoleWrite(failure);
}

}  // namespace

Text StartLine(const RunSettings& settings) {
  const Message start = settings.listOnly ? Message::RunStartListOnly : Message::RunStart;
  const Text line = FilledMessage(start, {{u"target", settings.targetFolder}});
  if (settings.ageDays == 0) return line;
  return FilledMessage(Message::RunStartAgeLimit,
                       {{u"start", line}, {u"n", DecimalText(settings.ageDays)}, {u"s", PluralS(settings.ageDays)}});
}

int RunSweep(RunContext& run) {
  switch (ParseCommandLine(run.settings)) {
    case ParseOutcome::UsageAsked: return ExitDone;
    case ParseOutcome::UsageForMistake: return ExitNothingDone;
    // Without its log the run would leave no account: it must not pass for a success.
    case ParseOutcome::NoDocumentsFolder: return ExitFailed;
    case ParseOutcome::Proceed: break;
  }
  const RunSettings& settings = run.settings;
  int refused = ExitDone;
  if (!Confirmed(settings, refused)) return refused;
  // From here on a stop only raises the flag: this run's account is kept.
  WatchForStop();
  CreateRunLog(run.log);
  const SweepMode& mode = run.walk.mode = ModeFor(settings.listOnly, settings.ageDays, CurrentFileTime());
  StartEcho(run, mode.listOnly);
  const std::vector<Text> foreign = TakeUpLeftFilesInProgress(settings.logPath);
  if (!OpenFileInProgress(run)) return ExitFailed;
  WarnOfUntrustedFilesInProgress(run.log, settings.logPath, foreign);
  StartProgress(run.log, mode.listOnly);
  const SweepEnd end = ScanForBins(run.walk, settings.targetFolder, WorkerCount(settings, UsableProcessors()));
  // The account first, the console last: a console closed under the run
  // (the very reason of many stops) neither holds up nor skips the save.
  run.echoHeld = true;
  if (end == SweepEnd::Stopped) AddWarning(run.log, MessageText(Message::RunStopped));
  const BinTally& tally = run.log.tally;
  AddLogLine(run.log, mode.listOnly ? BuildListSummary(tally, mode.byAge) : BuildSummary(tally, mode.byAge), Text());
  Text logFile;
  bool keptInProgress = false;
  const bool saved = CloseRunLog(run, logFile, keptInProgress);
  RunLogClosed();
  ConsoleFailure consoleFailure;
  const bool shown = ShowRunEnd(run, saved, keptInProgress, consoleFailure);
  if (!saved) return ExitFailed;
  // A stopped run says so by its exit code, whatever its console did.
  if (!shown && end != SweepEnd::Stopped) FailConsoleWrite(consoleFailure);
  const int exitCode = ExitCodeFor(run, end);
  ReportFailedRun(run, exitCode, logFile);
  return exitCode;
}

int RunProgram(int argc, char** argv) {
  // Made before anything can fail: the failure report erases its status line.
  std::unique_ptr<RunContext> run;
  try {
    run = std::make_unique<RunContext>();
    StartPlatform(argc, argv);
    const int exitCode = RunSweep(*run);
    FinishConsole();
    return exitCode;
  } catch (const std::exception& failure) {
    try {
      if (run) EndProgress(run->log);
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
