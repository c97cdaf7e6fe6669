// The run log: one file a day in the Documents folder, in the encoding it
// started with, CR LF after every line, every earlier run's lines kept.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

enum class LogEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

struct LogContext;

// A fresh log for the run, its lines none yet.
void CreateRunLog(LogContext& log);
// Places such a line at the calling thread's point of the walk: into this
// run's lines once its turn comes, and into its file in progress at once.
void AddLogLine(LogContext& log, const Text& text, const Text& suffix);
void AddWarning(LogContext& log, const Text& text);
// A day's file this large or larger is left as it is.
constexpr std::uint64_t LargestDayFile = std::uint64_t(1) << 31;

// Where a run's lines went: the day's file, a side file beside it, or nowhere.
enum class SaveOutcome { DayFile, SideFile, Failed };
// Adds `lines` to the day's file as it is now, under its lock. When the file
// cannot be read or replaced, they go to a file of their own beside it.
// `alreadyThere`, when given, is asked about the day's file as read: true
// leaves it as it is. `savedTo`, when given, gets the path of the file that
// holds the lines.
SaveOutcome SaveLogLines(const Text& logPath, const std::vector<Text>& lines,
                         const std::function<bool(std::string_view)>& alreadyThere = {},
                         Text* savedTo = nullptr);
// Saves this run's lines so.
SaveOutcome SaveRunLog(const LogContext& log, const Text& logPath, Text* savedTo = nullptr);
void ReleaseRunLog(LogContext& log);

// The encoding a day's file announces by its byte-order mark, else the ANSI
// code page; `markLength` tells how many bytes the mark takes.
LogEncoding DetectEncoding(std::string_view bytes, std::size_t& markLength);
std::string ByteOrderMark(LogEncoding encoding);
// Calls `line` with the raw bytes of each line of `body` (the file after its
// mark), cut at CR LF, a lone CR and a lone LF.
void ForEachLogLine(std::string_view body, LogEncoding encoding,
                    const std::function<void(std::string_view)>& line);
std::string EncodeLogText(const Text& text, LogEncoding encoding);
// The new content of a day's file: `dayFile` as read (empty when there was
// none) with CR LF after each of its lines, then `lines`.
std::string BuildLogFile(std::string dayFile, const std::vector<Text>& lines);
// Documents\NAME-YYYYMMDD-HHMMSS-PID.log beside Documents\NAME-YYYYMMDD.log.
Text SideLogPath(const Text& logPath, const LocalTime& time, std::uint32_t processId);
