#include "run/Options.h"

#include <algorithm>

#include "UDates.h"
#include "UFichiers.h"
#include "run/Console.h"
#include "text/Messages.h"
#include "text/Texts.h"

namespace {

bool IsSeparator(char16_t c) { return c >= 0x01 && c <= 0x20; }
bool IsParameterChar(char16_t c) { return c > 0x20; }

std::vector<Text> ProgramParameters() {
  CommandLine line = ReadCommandLine();
  if (!line.whole) return line.parameters;
  std::vector<Text> words = SplitCommandLine(line.text);
  if (!words.empty()) words.erase(words.begin());
  return words;
}

Text DropTrailingSeparator(Text target) {
  const bool rootAlone = !WindowsPaths && target.size() == 1;
  if (!target.empty() && target.back() == PathSeparator && !rootAlone) target.pop_back();
  return target;
}

Text ExecutableFileName() { return FileNameOf(ExecutablePath()); }

// Only a final dot and three characters are an extension: a name without
// one is kept whole.
Text WithoutExtension(const Text& name) {
  if (name.size() >= 4 && name[name.size() - 4] == u'.') return name.substr(0, name.size() - 4);
  return name;
}

// The largest number of days /AGE= takes.
constexpr std::int32_t MostAgeDays = 2147483647;

// A whole number from `least` to `most`, in plain decimal digits; leading
// zeros are allowed, a sign is not.
bool ParseWholeNumber(const Text& value, std::int32_t least, std::int32_t most, std::int32_t& number) {
  if (value.empty()) return false;
  std::int64_t n = 0;
  for (const char16_t c : value) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + (c - u'0');
    if (n > most) return false;
  }
  if (n < least) return false;
  number = static_cast<std::int32_t>(n);
  return true;
}

// Twice the processors, at least 4, at most MostWorkers. Measured: on tmpfs
// one worker a processor is a little faster, on a disk or a share workers
// mostly wait for the device and more of them keep it busy; twice is near
// the best of both, and on two processors 4 was ahead of 2.
std::int32_t DefaultWorkers(std::uint32_t processors) {
  const std::uint64_t twice = 2ull * processors;
  return static_cast<std::int32_t>(std::min<std::uint64_t>(MostWorkers, std::max<std::uint64_t>(4, twice)));
}

// Applies one option that takes a value; false when the value is not one it
// takes. Such an option's name without "=" is one without its value.
bool ApplyValueOption(const Text& option, RunSettings& settings, bool& known) {
  known = true;
  if (StartsIgnoringCase(option, u"REP=")) {
    settings.targetFolder = TrimText(option.substr(4));
    return true;
  }
  if (StartsIgnoringCase(option, u"AGE="))
    return ParseWholeNumber(TrimText(option.substr(4)), 1, MostAgeDays, settings.ageDays);
  if (StartsIgnoringCase(option, u"PARALLELE="))
    return ParseWholeNumber(TrimText(option.substr(10)), 1, MostWorkers, settings.workers);
  if (StartsIgnoringCase(option, u"JOURNAL=")) {
    settings.journalFolder = TrimText(option.substr(8));
    return !settings.journalFolder.empty();
  }
  for (const char16_t* name : {u"REP", u"AGE", u"PARALLELE", u"JOURNAL"})
    if (SameIgnoringCase(option, name)) return false;
  known = false;
  return true;
}

// Applies one option that takes no value; false when `option` is none of them.
bool ApplyFlagOption(const Text& option, RunSettings& settings) {
  if (option == u"Y" || option == u"y") {
    settings.confirm = false;
    return true;
  }
  if (option == u"L" || option == u"l") {
    settings.listOnly = true;
    return true;
  }
  // Words the program has always passed over; they change nothing.
  return SameIgnoringCase(option, u"YES") || SameIgnoringCase(option, u"N");
}

// What one parameter, its slash taken off, does to the run.
ParseResult ApplyParameter(const Text& option, RunSettings& settings) {
  if (SameIgnoringCase(option, u"Help") || option == u"?") return ParseResult::UsageAsked;
  bool known = false;
  if (!ApplyValueOption(option, settings, known)) return ParseResult::Mistaken;
  if (known || ApplyFlagOption(option, settings)) return ParseResult::Proceed;
  return ParseResult::Mistaken;
}

}  // namespace

std::vector<Text> SplitCommandLine(const Text& line) {
  std::vector<Text> words;
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    for (;;) {
      while (i < n && IsSeparator(line[i])) ++i;
      if (i + 1 < n && line[i] == u'"' && line[i + 1] == u'"')
        i += 2;
      else
        break;
    }
    Text word;
    while (i < n && IsParameterChar(line[i])) {
      if (line[i] == u'"') {
        ++i;
        while (i < n && line[i] != u'"') word += line[i++];
        if (i < n) ++i;
      } else {
        word += line[i++];
      }
    }
    if (word.empty()) return words;
    words.push_back(word);
  }
}

ParseResult ParseParameters(const std::vector<Text>& parameters, RunSettings& settings) {
  bool anyGiven = false;
  for (const Text& parameter : parameters) {
    if (parameter.empty()) continue;
    anyGiven = true;
    const Text option = parameter[0] == u'/' ? parameter.substr(1) : parameter;
    const ParseResult result = ApplyParameter(option, settings);
    if (result != ParseResult::Proceed) return result;
  }
  // Started without a word, as by a double-click: the usage is what was wanted.
  if (!anyGiven) return ParseResult::UsageAsked;
  settings.targetFolder = DropTrailingSeparator(settings.targetFolder);
  return settings.targetFolder.empty() ? ParseResult::Mistaken : ParseResult::Proceed;
}

std::int32_t WorkerCount(const RunSettings& settings, std::uint32_t processors) {
  return settings.workers != 0 ? settings.workers : DefaultWorkers(processors);
}

std::vector<Text> UsageLines(const Text& exe) {
  std::vector<Text> lines;
  for (const Message line : UsageText) lines.push_back(FilledMessage(line, {{u"exe", exe}}));
  return lines;
}

void ShowUsage() {
  const std::vector<Text> lines = UsageLines(ExecutableFileName());
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) WriteConsoleLine(lines[i]);
  WriteConsoleText(lines.back());
  Text ignored;
  ReadConsoleLine(ignored);
}

Text LogPathFor(const Text& documents, const Text& exeFileName, const LocalTime& date) {
  return JoinPath(documents, WithoutExtension(exeFileName) + u"-" + DecimalText(date.year) +
                                 TwoDigits(date.month) + TwoDigits(date.day) + u".log");
}

bool ResolveLogPath(RunSettings& settings) {
  const Text& journal = settings.journalFolder;
  Text folder = journal.empty() ? DocumentsFolder() : journal;
  if (folder.empty()) folder = SystemLogFolder();
  if (folder.empty() || (!journal.empty() && !IsExistingFolder(journal))) return false;
  settings.logPath = LogPathFor(folder, ExecutableFileName(), ReadLocalTime());
  return true;
}

ParseOutcome ParseCommandLine(RunSettings& settings) {
  // Parsed apart, so that a target read before the usage was asked for is not kept.
  RunSettings parsed;
  switch (ParseParameters(ProgramParameters(), parsed)) {
    case ParseResult::UsageAsked:
      ShowUsage();
      return ParseOutcome::UsageAsked;
    case ParseResult::Mistaken:
      ShowUsage();
      return ParseOutcome::UsageForMistake;
    case ParseResult::Proceed: break;
  }
  settings = parsed;
  if (!ResolveLogPath(settings)) {
    WriteConsoleLine(settings.journalFolder.empty()
                         ? MessageText(Message::NoDocumentsFolder)
                         : FilledMessage(Message::NoJournalFolder, {{u"folder", settings.journalFolder}}));
    return ParseOutcome::NoDocumentsFolder;
  }
  return ParseOutcome::Proceed;
}
