#include "log/InProgress.h"

#include <algorithm>
#include <cstdint>

#include "UDates.h"
#include "UFichiers.h"
#include "log/LogLine.h"
#include "log/RunLog.h"
#include "text/Messages.h"
#include "text/Texts.h"

namespace {

// The file in progress ends in an extension of its own, so that no reader or
// rotation rule of the logs (binsweep-*.log) takes it for one, even under its
// 8.3 name; runs before it named theirs NAME-YYYYMMDD-en-cours-PID.log.
constexpr char16_t FileInProgressExtension[] = u".en-cours";
constexpr char16_t OldFileInProgressMark[] = u"-en-cours-";
constexpr char16_t LogExtension[] = u".log";
constexpr std::size_t DateLength = 8;  // YYYYMMDD
// The file in progress is UTF-8 with its mark, whatever the day's file is in, so that
// every line can be read back as it was.
constexpr char Utf8Mark[] = "\xEF\xBB\xBF";

bool SameName(const Text& a, const Text& b) { return CaseSensitiveNames ? a == b : SameIgnoringCase(a, b); }

bool AllDigits(const Text& text) {
  if (text.empty()) return false;
  for (const char16_t c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// The folder of a path, and the file name after it.
Text FolderOf(const Text& path) {
  const std::size_t name = path.size() - FileNameOf(path).size();
  if (name == 0) return Text();
  const bool root = name == 1 || (WindowsPaths && name >= 2 && path[name - 2] == u':');
  return root ? path.substr(0, name) : path.substr(0, name - 1);
}

// NAME from Documents\NAME-YYYYMMDD.log.
Text StemOf(const Text& logPath) {
  const Text name = FileNameOf(logPath);
  const std::size_t dated = 1 + DateLength + Text(LogExtension).size();
  return name.size() >= dated ? name.substr(0, name.size() - dated) : Text();
}

// ---- Places --------------------------------------------------------------------------
// A record is "PLACE LINE", or "PLACE-" for a line the log left out.
constexpr char PlaceEnd[] = " ";
constexpr char DroppedMark[] = "-";

struct PlacedRecord {
  std::vector<std::uint64_t> place;
  bool dropped = false;
  std::string_view line;
};

bool ParseRecord(std::string_view record, PlacedRecord& parsed) {
  std::size_t i = 0;
  for (;;) {
    const std::size_t start = i;
    std::uint64_t number = 0;
    while (i < record.size() && record[i] >= '0' && record[i] <= '9' && i - start < 19)
      number = number * 10 + std::uint64_t(record[i++] - '0');
    if (i == start) return false;
    parsed.place.push_back(number);
    if (i < record.size() && record[i] == '.') {
      ++i;
      continue;
    }
    break;
  }
  if (record.substr(i) == DroppedMark) {
    parsed.dropped = true;
    return true;
  }
  if (record.substr(i, 1) != PlaceEnd) return false;
  parsed.line = record.substr(i + 1);
  return true;
}

// The stamps raised as the log raised them when its lines went out.
std::vector<Text> WithTimesInOrder(std::vector<Text> lines) {
  Text latest;
  for (Text& line : lines) line = NoEarlierThan(line, latest);
  return lines;
}

std::vector<Text> WithoutPlaces(const std::vector<std::string_view>& records) {
  std::vector<Text> lines;
  for (const std::string_view record : records) lines.push_back(Utf8ToText(std::string(record)));
  return WithTimesInOrder(lines);
}

std::vector<Text> InPlaceOrder(std::vector<PlacedRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const PlacedRecord& a, const PlacedRecord& b) { return a.place < b.place; });
  std::vector<Text> lines;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // A line and the mark that drops it share their place.
    const bool droppedLater = i + 1 < records.size() && records[i + 1].dropped && records[i + 1].place == records[i].place;
    if (records[i].dropped || droppedLater) continue;
    lines.push_back(Utf8ToText(std::string(records[i].line)));
  }
  return WithTimesInOrder(lines);
}

// False when the file in progress is another account's, left where it is.
bool TakeUp(const Text& inProgressPath, const Text& inProgressName, const Text& dayPath) {
  FileInProgressHandle held;
  std::string bytes;
  const FileOutcome outcome = HoldLeftFileInProgress(inProgressPath, held, bytes);
  if (outcome != FileOutcome::Done) return outcome != FileOutcome::Foreign;  // alive, or gone
  const std::vector<Text> lines = FileInProgressLines(bytes);
  if (lines.empty()) {  // its run wrote nothing
    ReleaseFileInProgress(inProgressPath, held, true);
    return true;
  }
  std::vector<Text> account = lines;
  account.push_back(MakeLogLine(FilledMessage(Message::FileInProgressTakenUp, {{u"journal", inProgressName}}),
                                MessageText(Message::WarningMark)));
  const SaveOutcome saved =
      SaveLogLines(dayPath, account, [&](std::string_view dayFile) { return DayFileHolds(dayFile, lines); });
  ReleaseFileInProgress(inProgressPath, held, saved != SaveOutcome::Failed);
  return true;
}

}  // namespace

Text FileInProgressPathFor(const Text& logPath, std::uint32_t processId) {
  const std::size_t extension = Text(LogExtension).size();
  const Text stem = logPath.size() >= extension ? logPath.substr(0, logPath.size() - extension) : logPath;
  return stem + u"-" + DecimalText(processId) + FileInProgressExtension;
}

bool IsFileInProgressOf(const Text& fileName, const Text& stem, Text& dayFileName) {
  // STEM-YYYYMMDD, then -PID.en-cours, or -en-cours-PID.log for the old name.
  const std::size_t dated = stem.size() + 1 + DateLength;
  if (stem.empty() || fileName.size() <= dated) return false;
  const Text date = fileName.substr(stem.size() + 1, DateLength);
  if (!SameName(fileName.substr(0, stem.size()), stem) || fileName[stem.size()] != u'-' || !AllDigits(date))
    return false;
  const Text rest = fileName.substr(dated);
  const auto between = [&](const Text& before, const Text& after) {
    return rest.size() > before.size() + after.size() && SameName(rest.substr(0, before.size()), before) &&
           SameName(rest.substr(rest.size() - after.size()), after) &&
           AllDigits(rest.substr(before.size(), rest.size() - before.size() - after.size()));
  };
  if (!between(u"-", FileInProgressExtension) && !between(OldFileInProgressMark, LogExtension)) return false;
  dayFileName = fileName.substr(0, stem.size()) + u"-" + date + LogExtension;
  return true;
}

bool StartFileInProgress(FileInProgress& inProgress, const Text& logPath) {
  inProgress = FileInProgress{};
  inProgress.path = FileInProgressPathFor(logPath, ProcessId());
  inProgress.open = CreateFileInProgress(inProgress.path, Utf8Mark, inProgress.handle) == FileOutcome::Done;
  return inProgress.open;
}

Text FileInProgressPath(const FileInProgress& inProgress) { return inProgress.path; }

void AppendToFileInProgress(FileInProgress& inProgress, const std::string& place, const Text& line) {
  if (!inProgress.open || !inProgress.whole) return;
  inProgress.whole = WriteToFileInProgress(inProgress.handle, place + PlaceEnd + TextToUtf8(line) + "\r\n");
}

void DropFromFileInProgress(FileInProgress& inProgress, const std::string& place) {
  if (!inProgress.open || !inProgress.whole) return;
  inProgress.whole = WriteToFileInProgress(inProgress.handle, place + DroppedMark + "\r\n");
}

bool FileInProgressIsWhole(const FileInProgress& inProgress) { return inProgress.open && inProgress.whole; }

bool EndFileInProgress(FileInProgress& inProgress, bool saved) {
  if (!inProgress.open) return false;
  const bool keep = !saved && inProgress.whole;
  ReleaseFileInProgress(inProgress.path, inProgress.handle, !keep);
  inProgress.open = false;
  return keep;
}

std::vector<Text> TakeUpLeftFilesInProgress(const Text& logPath) {
  const Text folder = FolderOf(logPath);
  const Text stem = StemOf(logPath);
  std::vector<Text> foreign;
  for (const Text& name : FileNamesIn(folder)) {
    Text dayName;
    if (IsFileInProgressOf(name, stem, dayName) && !TakeUp(JoinPath(folder, name), name, JoinPath(folder, dayName)))
      foreign.push_back(name);
  }
  std::sort(foreign.begin(), foreign.end());
  return foreign;
}

void WarnOfUntrustedFilesInProgress(LogContext& log, const Text& logPath, const std::vector<Text>& foreign) {
  const Text folder = FolderOf(logPath);
  if (OthersMayWriteIn(folder)) AddWarning(log, FilledMessage(Message::LogFolderOpenToOthers, {{u"folder", folder}}));
  for (const Text& name : foreign)
    AddWarning(log, FilledMessage(Message::ForeignFileInProgressLeft, {{u"journal", name}}));
}

std::vector<Text> FileInProgressLines(std::string_view bytes) {
  if (bytes.substr(0, 3) == Utf8Mark) bytes.remove_prefix(3);
  std::vector<std::string_view> records;
  for (std::size_t end = bytes.find("\r\n"); end != std::string_view::npos; end = bytes.find("\r\n")) {
    records.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 2);
  }
  // What follows the last line end was being written when the run ended.
  std::vector<PlacedRecord> placed;
  for (const std::string_view record : records) {
    PlacedRecord parsed;
    if (!ParseRecord(record, parsed)) return WithoutPlaces(records);
    placed.push_back(std::move(parsed));
  }
  return InPlaceOrder(placed);
}

bool DayFileHolds(std::string_view dayFile, const std::vector<Text>& lines) {
  if (lines.empty()) return true;
  std::size_t markLength = 0;
  const LogEncoding encoding = DetectEncoding(dayFile, markLength);
  const std::string lineEnd = EncodeLogText(u"\r\n", encoding);
  std::string block;
  for (const Text& line : lines) block += EncodeLogText(line, encoding) + lineEnd;
  const std::string_view body = dayFile.substr(markLength);
  return body.substr(0, block.size()) == block || body.find(lineEnd + block) != std::string_view::npos;
}
