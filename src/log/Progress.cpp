#include "log/Progress.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include "log/Tally.h"
#include "text/Messages.h"
#include "text/Texts.h"

// Counted by every worker; drawn by one at a time.
struct ProgressState {
  bool listOnly = false;
  std::atomic<std::int64_t> bins{0};
  std::atomic<std::int64_t> folders{0};
  std::mutex drawing;
  std::uint64_t drawnAt = 0;
  std::size_t shownColumns = 0;  // taken by the line on the screen now
  bool failed = false;           // a drawing was refused: the line is shown no more
  ConsoleFailure failure;
};

namespace {

Text StatusLine(const ProgressState& state, const BinTally& tally) {
  return FilledMessage(state.listOnly ? Message::ProgressListOnly : Message::Progress,
                       {{u"bins", DecimalText(state.bins.load())},
                        {u"files", DecimalText(tally.filesDeleted.load())},
                        {u"folders", DecimalText(state.folders.load())}});
}

bool IsSecondOfPair(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// One column a character: the line is the program's own French text and
// digits, where a surrogate pair is the only thing that is not one column.
std::size_t ShownColumns(const Text& text) {
  const auto pairs = std::count_if(text.begin(), text.end(), IsSecondOfPair);
  return text.size() - static_cast<std::size_t>(pairs);
}

// The start of `line` that takes at most `columns`, a pair never split.
Text CutToColumns(const Text& line, std::size_t columns) {
  std::size_t end = 0;
  for (std::size_t taken = 0; end < line.size() && taken < columns; ++taken) {
    ++end;
    while (end < line.size() && IsSecondOfPair(line[end])) ++end;
  }
  return line.substr(0, end);
}

// One column less than the window: a console that writes in its last column
// goes on to the next line, where CR would then return, leaving this one on
// the screen. No cut when the width is not known.
std::size_t RoomOnTheLine() {
  const std::size_t columns = ConsoleColumns();
  return columns == 0 ? std::numeric_limits<std::size_t>::max() : columns - 1;
}

// Back to the start of the line, then the new line over the old one, with
// blanks where the old one was longer (within the room the window has now).
Text Drawing(ProgressState& state, const Text& line) {
  const std::size_t room = RoomOnTheLine();
  const Text cut = CutToColumns(line, room);
  const std::size_t columns = ShownColumns(cut);
  Text shown = u"\r" + cut;
  const std::size_t blanked = std::min(state.shownColumns, room);
  if (columns < blanked) shown.append(blanked - columns, u' ');
  state.shownColumns = columns;
  return shown;
}

// Called with the drawing lock held, or before any worker runs.
void Draw(LogContext& log, const Text& line) {
  ProgressState& state = *log.progress;
  ConsoleFailure failure;
  if (PutConsoleText(Drawing(state, line), failure)) return;
  log.progressShown = false;
  state.failed = true;
  state.failure = failure;
}

Text Erasing(ProgressState& state) {
  const Text blanks(std::min(state.shownColumns, RoomOnTheLine()), u' ');
  state.shownColumns = 0;
  return u"\r" + blanks + u"\r";
}

}  // namespace

std::shared_ptr<ProgressState> NewProgressState() { return std::make_shared<ProgressState>(); }

void StartProgress(LogContext& log, bool listOnly) {
  ProgressState& state = *log.progress;
  state.bins = 0;
  state.folders = 0;
  state.drawnAt = 0;
  state.shownColumns = 0;
  state.failed = false;
  state.failure = ConsoleFailure{};
  state.listOnly = listOnly;
  log.progressShown = OutputIsConsole();
  if (!log.progressShown) return;
  state.drawnAt = SteadyMilliseconds();
  Draw(log, StatusLine(state, log.tally));
}

void NoteBinFound(LogContext& log) {
  ProgressState& state = *log.progress;
  ++state.bins;
  ProgressTick(log);
}

void NoteFolderWalked(LogContext& log) {
  ProgressState& state = *log.progress;
  ++state.folders;
  ProgressTick(log);
}

void RefreshProgress(LogContext& log) {
  ProgressState& state = *log.progress;
  std::unique_lock<std::mutex> drawing(state.drawing, std::try_to_lock);
  if (!drawing.owns_lock()) return;  // another worker is drawing it
  const std::uint64_t now = SteadyMilliseconds();
  if (now - state.drawnAt < ProgressIntervalMilliseconds) return;
  state.drawnAt = now;
  Draw(log, StatusLine(state, log.tally));
}

bool EraseProgress(LogContext& log, ConsoleFailure& failure) {
  ProgressState& state = *log.progress;
  std::lock_guard<std::mutex> drawing(state.drawing);
  // Shown no more first: a console that fails here is not written to again.
  if (log.progressShown.exchange(false) && !PutConsoleText(Erasing(state), failure)) return false;
  if (!state.failed) return true;
  failure = state.failure;
  state.failed = false;  // told once
  return false;
}

bool PrintAboveStatusLine(LogContext& log, const std::vector<Text>& lines, ConsoleFailure& failure) {
  ProgressState& state = *log.progress;
  std::lock_guard<std::mutex> drawing(state.drawing);
  const bool shown = log.progressShown;
  // A console that refused these lines shows no status line either.
  const auto refused = [&] { return log.progressShown = false; };
  if (shown && state.shownColumns > 0 && !PutConsoleText(Erasing(state), failure)) return refused();
  for (const Text& line : lines)
    if (!PutConsoleLine(line, failure)) return refused();
  if (!shown) return true;
  state.drawnAt = SteadyMilliseconds();
  return PutConsoleText(Drawing(state, StatusLine(state, log.tally)), failure) || refused();
}
