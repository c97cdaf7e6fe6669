#include "Journal.h"

#include "Messages.h"
#include "RunLog.h"
#include "Texts.h"
#include "UFichiers.h"

namespace {

constexpr char16_t JournalMark[] = u"-en-cours-";
constexpr char16_t LogExtension[] = u".log";
constexpr std::size_t DateLength = 8;  // YYYYMMDD
// The journal is UTF-8 with its mark, whatever the day's file is in, so that
// every line can be read back as it was.
constexpr char Utf8Mark[] = "\xEF\xBB\xBF";

struct RunJournal {
  Text path;
  JournalHandle handle = 0;
  bool open = false;
  // Goes false at the first failed append and stays so until the next StartRunJournal.
  bool whole = true;
};
RunJournal Journal;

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
  // A root keeps its separator, since without it the path would name another place: "/x.log" gives
  // "/", where "/d/x.log" gives "/d".
  const bool root = name == 1 || (WindowsPaths && name >= 2 && path[name - 2] == u':');
  return root ? path.substr(0, name) : path.substr(0, name - 1);
}

// NAME from Documents\NAME-YYYYMMDD.log.
Text StemOf(const Text& logPath) {
  const Text name = FileNameOf(logPath);
  // The tail "-YYYYMMDD.log" is 1 + 8 + 4 = 13 characters, so "binsweep-20261220.log", 21 long,
  // gives "binsweep". A shorter name gives an empty stem, which IsJournalOf refuses.
  const std::size_t dated = 1 + DateLength + Text(LogExtension).size();
  return name.size() >= dated ? name.substr(0, name.size() - dated) : Text();
}

void TakeUp(const Text& journalPath, const Text& journalName, const Text& dayPath) {
  JournalHandle held;
  std::string bytes;
  if (HoldLeftJournal(journalPath, held, bytes) != FileOutcome::Done) return;  // alive, or gone
  const std::vector<Text> lines = JournalLines(bytes);
  if (lines.empty()) {  // its run wrote nothing
    ReleaseJournal(journalPath, held, true);
    return;
  }
  // The warning goes into a copy: the check below looks for the journal's own lines, since a run
  // that saved them and was killed before removing its journal wrote no such warning.
  std::vector<Text> account = lines;
  account.push_back(MakeLogLine(FilledMessage(Message::JournalTakenUp, {{u"journal", journalName}}),
                                MessageText(Message::WarningMark)));
  const SaveOutcome saved =
      SaveLogLines(dayPath, account, [&](std::string_view dayFile) { return DayFileHolds(dayFile, lines); });
  ReleaseJournal(journalPath, held, saved != SaveOutcome::Failed);
}

}  // namespace

Text JournalPathFor(const Text& logPath, std::uint32_t processId) {
  const std::size_t extension = Text(LogExtension).size();
  const Text stem = logPath.size() >= extension ? logPath.substr(0, logPath.size() - extension) : logPath;
  return stem + JournalMark + DecimalText(processId) + LogExtension;
}

bool IsJournalOf(const Text& fileName, const Text& stem, Text& dayFileName) {
  const Text mark = JournalMark, extension = LogExtension;
  const std::size_t fixed = stem.size() + 1 + DateLength + mark.size();
  // For the stem "binsweep" the fixed part is 8 + 1 + 8 + 10 = 27 long, so a journal's name has at
  // least 32 characters, with one digit for the number. This must come first: it keeps the
  // positions and lengths below within the name.
  if (stem.empty() || fileName.size() <= fixed + extension.size()) return false;
  const Text date = fileName.substr(stem.size() + 1, DateLength);
  const Text number = fileName.substr(fixed, fileName.size() - fixed - extension.size());
  const bool journal = SameName(fileName.substr(0, stem.size()), stem) && fileName[stem.size()] == u'-' &&
                       AllDigits(date) && SameName(fileName.substr(stem.size() + 1 + DateLength, mark.size()), mark) &&
                       AllDigits(number) && SameName(fileName.substr(fileName.size() - extension.size()), extension);
  if (journal) dayFileName = fileName.substr(0, stem.size()) + u"-" + date + extension;
  return journal;
}

bool StartRunJournal(const Text& logPath) {
  Journal = RunJournal{};
  // Set before the creation is tried, so that RunJournalPath can name the file even when it fails.
  Journal.path = JournalPathFor(logPath, ProcessId());
  Journal.open = CreateJournal(Journal.path, Utf8Mark, Journal.handle) == FileOutcome::Done;
  return Journal.open;
}

Text RunJournalPath() { return Journal.path; }

void AppendToRunJournal(const Text& line) {
  if (!Journal.open || !Journal.whole) return;
  Journal.whole = AppendToJournal(Journal.handle, TextToUtf8(line) + "\r\n");
}

bool RunJournalIsWhole() { return Journal.open && Journal.whole; }

bool EndRunJournal(bool saved) {
  if (!Journal.open) return false;
  const bool keep = !saved && Journal.whole;
  ReleaseJournal(Journal.path, Journal.handle, !keep);
  Journal.open = false;
  return keep;
}

void TakeUpLeftJournals(const Text& logPath) {
  const Text folder = FolderOf(logPath);
  const Text stem = StemOf(logPath);
  for (const Text& name : FileNamesIn(folder)) {
    Text dayName;
    if (IsJournalOf(name, stem, dayName)) TakeUp(JoinPath(folder, name), name, JoinPath(folder, dayName));
  }
}

std::vector<Text> JournalLines(std::string_view bytes) {
  if (bytes.substr(0, 3) == Utf8Mark) bytes.remove_prefix(3);
  std::vector<Text> lines;
  for (std::size_t end = bytes.find("\r\n"); end != std::string_view::npos; end = bytes.find("\r\n")) {
    lines.push_back(Utf8ToText(std::string(bytes.substr(0, end))));
    bytes.remove_prefix(end + 2);
  }
  return lines;  // what follows the last line end was being written when the run ended
}

bool DayFileHolds(std::string_view dayFile, const std::vector<Text>& lines) {
  if (lines.empty()) return true;
  std::size_t markLength = 0;
  const LogEncoding encoding = DetectEncoding(dayFile, markLength);
  const std::string lineEnd = EncodeLogText(u"\r\n", encoding);
  std::string block;
  for (const Text& line : lines) block += EncodeLogText(line, encoding) + lineEnd;
  const std::string_view body = dayFile.substr(markLength);
  // The block must begin the file or follow a line end, or the end of "xa b" would pass for the
  // line "a b".
  return body.substr(0, block.size()) == block || body.find(lineEnd + block) != std::string_view::npos;
}
