// The command line, the usage text and the day's log path.
#pragma once

#include <vector>

#include "platform/Platform.h"

// What the command line decides for the run; the parser fills it.
struct RunSettings {
  Text targetFolder;
  bool confirm = true;
  Text logPath;
  bool listOnly = false;     // /L: nothing removed, what would go is logged
  std::int32_t ageDays = 0;  // /AGE=N: only items deleted more than N days ago; 0 for all
  Text journalFolder;        // /JOURNAL=: the log's folder instead of Documents
  std::int32_t workers = 0;  // /PARALLELE=N: how many work at once; 0 for the default
};

// The largest number of workers /PARALLELE= takes.
constexpr std::int32_t MostWorkers = 256;

// What the parameters ask for: a run, the usage, or nothing that can be
// done, when one of them is a mistake (not an option, a value an option
// cannot take, no target).
enum class ParseResult { Proceed, UsageAsked, Mistaken };
enum class ParseOutcome { Proceed, UsageAsked, UsageForMistake, NoDocumentsFolder };

// Splits a raw command line into its words, the program's own name first:
// blanks and control characters separate, double quotes group, pairs of
// quotes at the start of a word are skipped, no word is empty.
std::vector<Text> SplitCommandLine(const Text& line);

// Applies the options REP=, Y, L, AGE=, JOURNAL=, PARALLELE=, Help and ? in
// order to `settings`; the target is trimmed, with one trailing separator
// dropped. YES and N are ignored, and so are empty parameters. The usage is
// asked for by Help, ? or no parameter at all. Any other parameter, an
// option with a value it cannot take, or no target is a mistake: a misspelt
// option must not let a run delete what it was meant to hold back. The
// parameters after the one that asks for the usage or is a mistake are not
// looked at.
ParseResult ParseParameters(const std::vector<Text>& parameters, RunSettings& settings);

// The number of workers of the run: the one /PARALLELE= gave, else a default
// drawn from the number of processors the program may use.
std::int32_t WorkerCount(const RunSettings& settings, std::uint32_t processors);

// The lines of the usage text for an executable of that file name.
std::vector<Text> UsageLines(const Text& exeFileName);
void ShowUsage();

// Documents\NAME-YYYYMMDD.log, NAME being the executable's file name without
// a final dot and three characters.
Text LogPathFor(const Text& documents, const Text& exeFileName, const LocalTime& date);
// In the folder of /JOURNAL= when given, else in Documents, else in the
// system's log folder (SystemLogFolder); false when that folder is not there.
bool ResolveLogPath(RunSettings& settings);

// Fills `settings` from the command line; shows the usage when it is asked
// for or the parameters hold a mistake.
ParseOutcome ParseCommandLine(RunSettings& settings);
