#include "log/RunLog.h"

#include <algorithm>
#include <chrono>

#include "UDates.h"
#include "log/DayFileReplace.h"
#include "log/LogContext.h"
#include "log/LogLine.h"
#include "log/OrderedLog.h"
#include "text/Messages.h"
#include "text/Texts.h"
#include "text/VisibleText.h"

namespace {

constexpr int RetryMilliseconds = 5000;
constexpr int PauseBetweenTries = 20;

std::size_t UnitSize(LogEncoding encoding) {
  return encoding == LogEncoding::Utf16LE || encoding == LogEncoding::Utf16BE ? 2 : 1;
}

unsigned UnitAt(std::string_view bytes, std::size_t i, LogEncoding encoding) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  if (encoding == LogEncoding::Utf16LE) return b0 | static_cast<unsigned char>(bytes[i + 1]) << 8;
  if (encoding == LogEncoding::Utf16BE) return b0 << 8 | static_cast<unsigned char>(bytes[i + 1]);
  return b0;
}

std::string EncodeUtf16(const Text& text, bool bigEndian) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char16_t c : WithoutLoneSurrogates(text)) {
    const char hi = char(c >> 8), lo = char(c & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

// True when every line of `body` already ends in CR LF, so that the file can
// be kept as it is and only added to.
bool EndsEveryLineWithCrLf(std::string_view body, LogEncoding encoding) {
  const std::size_t unit = UnitSize(encoding);
  if (unit == 1) {
    // Every CR is followed by LF, and there are as many LFs as such pairs.
    std::size_t pairs = 0;
    for (std::size_t at = body.find('\r'); at != std::string_view::npos; at = body.find('\r', at + 1)) {
      if (at + 1 == body.size() || body[at + 1] != '\n') return false;
      ++pairs;
    }
    return std::count(body.begin(), body.end(), '\n') == std::ptrdiff_t(pairs) &&
           (body.empty() || body.back() == '\n');
  }
  if (body.size() % unit != 0) return false;
  const std::size_t units = body.size() / unit;
  for (std::size_t k = 0; k < units; ++k) {
    const unsigned c = UnitAt(body, k * unit, encoding);
    if (c == '\r' && (k + 1 == units || UnitAt(body, (k + 1) * unit, encoding) != '\n')) return false;
    if (c == '\n' && (k == 0 || UnitAt(body, (k - 1) * unit, encoding) != '\r')) return false;
  }
  return units == 0 || UnitAt(body, (units - 1) * unit, encoding) == '\n';
}

// The day's file is read and copied in pieces of this size.
constexpr std::size_t PieceSize = std::size_t(1) << 20;

// Whether a day's file read piece by piece is in shape as it is: its mark
// the one its encoding writes, every line ended by CR LF (what
// EndsEveryLineWithCrLf tells of the whole).
struct ShapeCheck {
  std::string head;  // the first bytes, until the mark is known
  bool headKnown = false;
  LogEncoding encoding = LogEncoding::Ansi;
  std::size_t unit = 1;
  std::string unitStart;  // a unit cut between two pieces
  unsigned previous = '\n';  // as if a line had just ended: an empty body is in shape
  std::uint64_t crs = 0, lfs = 0;  // one-byte encodings
  bool inShape = true;
};

void CheckUnit(ShapeCheck& check, unsigned c) {
  if (check.previous == '\r' && c != '\n') check.inShape = false;
  if (c == '\n' && check.previous != '\r') check.inShape = false;
  check.previous = c;
}

void CheckBody(ShapeCheck& check, std::string_view piece) {
  if (check.unit == 1) {
    // Every LF after a CR, and as many CRs as LFs: then every CR is before
    // an LF too. Counted at memchr's pace.
    if (piece.empty()) return;
    check.crs += std::uint64_t(std::count(piece.begin(), piece.end(), '\r'));
    for (std::size_t at = piece.find('\n'); at != std::string_view::npos; at = piece.find('\n', at + 1)) {
      ++check.lfs;
      if ((at == 0 ? check.previous : static_cast<unsigned char>(piece[at - 1])) != '\r') check.inShape = false;
    }
    check.previous = static_cast<unsigned char>(piece.back());
    return;
  }
  std::string joined = check.unitStart + std::string(piece);
  const std::size_t whole = joined.size() - joined.size() % check.unit;
  for (std::size_t i = 0; check.inShape && i < whole; i += check.unit) CheckUnit(check, UnitAt(joined, i, check.encoding));
  check.unitStart = joined.substr(whole);
}

void CheckPiece(ShapeCheck& check, std::string_view piece) {
  if (!check.headKnown) {
    check.head += piece;
    if (check.head.size() < 3 && !piece.empty()) return;
    std::size_t markLength = 0;
    check.encoding = DetectEncoding(check.head, markLength);
    check.unit = UnitSize(check.encoding);
    check.headKnown = true;
    if (markLength != ByteOrderMark(check.encoding).size()) check.inShape = false;
    std::string body = check.head.substr(markLength);
    check.head.clear();
    CheckBody(check, body);
    return;
  }
  CheckBody(check, piece);
}

bool ShapeKept(ShapeCheck& check) {
  if (!check.headKnown) CheckPiece(check, std::string_view());
  return check.inShape && check.crs == check.lfs && check.unitStart.empty() && check.previous == '\n';
}

// Copies the day's file, opened, to `to` in pieces; false on an error.
bool CopyPieces(ReadHandle from, WriteHandle to) {
  std::string piece;
  for (;;) {
    if (!ReadPiece(from, PieceSize, piece)) return false;
    if (piece.empty()) return true;
    if (!WriteToFile(to, piece)) return false;
  }
}

// Another program may hold the file for a moment; it gets a few seconds,
// counted both by the clock and by the pauses made, whichever ends first.
template <class Operation>
FileOutcome RetryWhileBusy(Operation operation) {
  const auto start = std::chrono::steady_clock::now();
  for (int paused = 0;; paused += PauseBetweenTries) {
    const FileOutcome outcome = operation();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (outcome != FileOutcome::Busy || paused >= RetryMilliseconds ||
        elapsed >= std::chrono::milliseconds(RetryMilliseconds))
      return outcome;
    PauseMilliseconds(PauseBetweenTries);
  }
}

bool TakeLock(const Text& lockPath, LockHandle& lock) {
  return RetryWhileBusy([&] { return TryLock(lockPath, lock); }) == FileOutcome::Done;
}

// Writes `bytes` to a file of their own beside the day's; `savedTo`, when
// given, then names it.
bool WriteWholeSideFile(const Text& logPath, const std::string& bytes, Text* savedTo) {
  const Text path = SideLogPath(logPath, ReadLocalTime(), ProcessId());
  if (CreateNewFile(path, bytes) != FileOutcome::Done) return false;
  if (savedTo != nullptr) *savedTo = path;
  return true;
}

bool WriteSideFile(const Text& logPath, const std::vector<Text>& lines, Text* savedTo) {
  return WriteWholeSideFile(logPath, BuildLogFile(std::string(), lines), savedTo);
}

SaveOutcome SideFileOutcome(bool saved) { return saved ? SaveOutcome::SideFile : SaveOutcome::Failed; }

// Read through in pieces: True when the day's file is in shape, so that it
// may be copied as it is; `encoding` is then its own.
FileOutcome ReadShape(const Text& logPath, bool& inShape, LogEncoding& encoding) {
  ReadHandle file = 0;
  const FileOutcome opened = RetryWhileBusy([&] { return OpenToRead(logPath, LargestDayFile, file); });
  if (opened != FileOutcome::Done) return opened;
  ShapeCheck check;
  std::string piece;
  bool read = true;
  std::uint64_t total = 0;
  while ((read = ReadPiece(file, PieceSize, piece)) && !piece.empty() && total < LargestDayFile) {
    total += piece.size();
    if (check.inShape) CheckPiece(check, piece);
  }
  CloseReadFile(file);
  if (!read) return FileOutcome::Failed;
  if (total >= LargestDayFile) return FileOutcome::TooLarge;  // it grew past the bound meanwhile
  inShape = ShapeKept(check);
  encoding = check.encoding;
  return FileOutcome::Done;
}

// The day's file copied in pieces to its replacement, this run's lines after it.
FileOutcome ReplaceByCopy(const Text& logPath, LogEncoding encoding, const std::vector<Text>& lines) {
  std::string added;
  const std::string lineEnd = EncodeLogText(u"\r\n", encoding);
  for (const Text& line : lines) added += EncodeLogText(line, encoding) + lineEnd;
  return RetryWhileBusy([&] {
    return ReplaceDayFileWith(logPath, [&](WriteHandle to) {
      ReadHandle from = 0;
      if (OpenToRead(logPath, LargestDayFile, from) != FileOutcome::Done) return false;
      const bool copied = CopyPieces(from, to);
      CloseReadFile(from);
      return copied && WriteToFile(to, added);
    });
  });
}

// Stranded: the day's earlier lines and these are in the temporary file
// alone, which the next run would write over; they all go to the side file.
SaveOutcome SaveStranded(const Text& logPath, const std::vector<Text>& lines, Text* savedTo) {
  std::string bytes;
  if (ReadWholeFile(TemporaryFileFor(logPath), std::uint64_t(1) << 32, bytes) == FileOutcome::Done &&
      WriteWholeSideFile(logPath, bytes, savedTo)) {
    RemoveFile(TemporaryFileFor(logPath));
    return SaveOutcome::SideFile;
  }
  return SideFileOutcome(WriteSideFile(logPath, lines, savedTo));
}

// A day's file in shape is never held whole: checked, then copied, in pieces.
// One that is not is read whole and mended, as are the files asked about.
SaveOutcome SaveUnderLock(const Text& logPath, const std::vector<Text>& lines,
                          const std::function<bool(std::string_view)>& alreadyThere, Text* savedTo);

SaveOutcome SaveInPieces(const Text& logPath, const std::vector<Text>& lines, Text* savedTo) {
  bool inShape = false;
  LogEncoding encoding = LogEncoding::Ansi;
  const FileOutcome read = ReadShape(logPath, inShape, encoding);
  if (read == FileOutcome::Absent || (read == FileOutcome::Done && !inShape))
    return SaveUnderLock(logPath, lines, {}, savedTo);
  if (read != FileOutcome::Done) return SideFileOutcome(WriteSideFile(logPath, lines, savedTo));
  const FileOutcome written = ReplaceByCopy(logPath, encoding, lines);
  if (written == FileOutcome::Done) return SaveOutcome::DayFile;
  if (written == FileOutcome::Stranded) return SaveStranded(logPath, lines, savedTo);
  return SideFileOutcome(WriteSideFile(logPath, lines, savedTo));
}

// The day's file read and this run's lines added to it, under its lock.
SaveOutcome SaveUnderLock(const Text& logPath, const std::vector<Text>& lines,
                          const std::function<bool(std::string_view)>& alreadyThere, Text* savedTo) {
  std::string dayFile;
  const FileOutcome read = RetryWhileBusy([&] { return ReadWholeFile(logPath, LargestDayFile, dayFile); });
  if (read != FileOutcome::Done && read != FileOutcome::Absent)
    return SideFileOutcome(WriteSideFile(logPath, lines, savedTo));
  if (alreadyThere && alreadyThere(dayFile)) return SaveOutcome::DayFile;
  const std::string bytes = BuildLogFile(std::move(dayFile), lines);
  const FileOutcome written = RetryWhileBusy([&] { return ReplaceDayFile(logPath, bytes); });
  if (written == FileOutcome::Done) return SaveOutcome::DayFile;
  // Stranded: the day's earlier lines are then in the temporary file alone,
  // which the next run would write over; they all go to the side file.
  if (written == FileOutcome::Stranded) return SideFileOutcome(WriteWholeSideFile(logPath, bytes, savedTo));
  return SideFileOutcome(WriteSideFile(logPath, lines, savedTo));
}

}  // namespace

void CreateRunLog(LogContext& log) {
  log.lines.clear();
  StartOrderedLog(log);
}

void AddLogLine(LogContext& log, const Text& text, const Text& suffix) { PlaceLine(log, MakeLogLine(text, suffix)); }

void AddWarning(LogContext& log, const Text& text) { AddLogLine(log, text, MessageText(Message::WarningMark)); }

void ReleaseRunLog(LogContext& log) {
  EndOrderedLog(log);
  log.lines.clear();
}

LogEncoding DetectEncoding(std::string_view bytes, std::size_t& markLength) {
  markLength = 0;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    markLength = 3;
    return LogEncoding::Utf8;
  }
  if (bytes.substr(0, 2) == "\xFF\xFE") {
    markLength = 2;
    return LogEncoding::Utf16LE;
  }
  if (bytes.substr(0, 2) == "\xFE\xFF") {
    markLength = 2;
    return LogEncoding::Utf16BE;
  }
  return LogEncoding::Ansi;
}

std::string ByteOrderMark(LogEncoding encoding) {
  switch (encoding) {
    case LogEncoding::Utf8: return "\xEF\xBB\xBF";
    case LogEncoding::Utf16LE: return "\xFF\xFE";
    case LogEncoding::Utf16BE: return "\xFE\xFF";
    case LogEncoding::Ansi: break;
  }
  return AnsiCodePage() == 65001 ? "\xEF\xBB\xBF" : "";
}

void ForEachLogLine(std::string_view body, LogEncoding encoding,
                    const std::function<void(std::string_view)>& line) {
  const std::size_t unit = UnitSize(encoding);
  std::size_t start = 0, i = 0;
  while (i + unit <= body.size()) {
    const unsigned c = UnitAt(body, i, encoding);
    if (c != '\r' && c != '\n') {
      i += unit;
      continue;
    }
    line(body.substr(start, i - start));
    i += unit;
    if (c == '\r' && i + unit <= body.size() && UnitAt(body, i, encoding) == '\n') i += unit;
    start = i;
  }
  if (start < body.size()) line(body.substr(start));
}

std::string EncodeLogText(const Text& text, LogEncoding encoding) {
  switch (encoding) {
    case LogEncoding::Utf8: return TextToUtf8(text);
    case LogEncoding::Utf16LE: return EncodeUtf16(text, false);
    case LogEncoding::Utf16BE: return EncodeUtf16(text, true);
    case LogEncoding::Ansi: break;
  }
  return EncodeAnsi(text);
}

std::string BuildLogFile(std::string dayFile, const std::vector<Text>& lines) {
  std::size_t markLength = 0;
  const LogEncoding encoding = DetectEncoding(dayFile, markLength);
  const std::string lineEnd = EncodeLogText(u"\r\n", encoding);
  const std::string_view body = std::string_view(dayFile).substr(markLength);
  std::string out;
  if (markLength == ByteOrderMark(encoding).size() && EndsEveryLineWithCrLf(body, encoding)) {
    out = std::move(dayFile);  // already in shape: saves a copy of a large file
  } else {
    out.reserve(dayFile.size() + dayFile.size() / 8 + 64);
    out = ByteOrderMark(encoding);
    ForEachLogLine(body, encoding, [&](std::string_view line) {
      out += line;
      // A UTF-16 file cut after an odd byte gets a zero byte, so that the
      // lines after it stay readable; the earlier bytes are all kept.
      if (line.size() % UnitSize(encoding) != 0) out += '\0';
      out += lineEnd;
    });
  }
  for (const Text& line : lines) out += EncodeLogText(line, encoding) + lineEnd;
  return out;
}

Text SideLogPath(const Text& logPath, const LocalTime& t, std::uint32_t processId) {
  const Text stem = logPath.size() >= 4 ? logPath.substr(0, logPath.size() - 4) : logPath;
  return stem + u"-" + TwoDigits(t.hour) + TwoDigits(t.minute) + TwoDigits(t.second) + u"-" +
         DecimalText(processId) + u".log";
}

SaveOutcome SaveLogLines(const Text& logPath, const std::vector<Text>& lines,
                         const std::function<bool(std::string_view)>& alreadyThere, Text* savedTo) {
  const Text lockPath = logPath + u".lock";
  if (savedTo != nullptr) *savedTo = logPath;
  LockHandle lock;
  if (!TakeLock(lockPath, lock)) return SideFileOutcome(WriteSideFile(logPath, lines, savedTo));
  const SaveOutcome outcome =
      alreadyThere ? SaveUnderLock(logPath, lines, alreadyThere, savedTo) : SaveInPieces(logPath, lines, savedTo);
  Unlock(lockPath, lock);
  return outcome;
}

SaveOutcome SaveRunLog(const LogContext& log, const Text& logPath, Text* savedTo) {
  return SaveLogLines(logPath, log.lines, {}, savedTo);
}
