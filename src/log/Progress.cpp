#include "log/Progress.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include "log/Tally.h"
#include "run/Console.h"
#include "text/Messages.h"
#include "text/Texts.h"

std::atomic<bool> ProgressShown{false};

namespace {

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

ProgressState State;

Text StatusLine() {
  return FilledMessage(State.listOnly ? Message::ProgressListOnly : Message::Progress,
                       {{u"bins", DecimalText(State.bins.load())},
                        {u"files", DecimalText(Tally.filesDeleted.load())},
                        {u"folders", DecimalText(State.folders.load())}});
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
Text Drawing(const Text& line) {
  const std::size_t room = RoomOnTheLine();
  const Text cut = CutToColumns(line, room);
  const std::size_t columns = ShownColumns(cut);
  Text shown = u"\r" + cut;
  const std::size_t blanked = std::min(State.shownColumns, room);
  if (columns < blanked) shown.append(blanked - columns, u' ');
  State.shownColumns = columns;
  return shown;
}

// Called with the drawing lock held, or before any worker runs.
void Draw(const Text& line) {
  ConsoleFailure failure;
  if (PutConsoleText(Drawing(line), failure)) return;
  ProgressShown = false;
  State.failed = true;
  State.failure = failure;
}

Text Erasing() {
  const Text blanks(std::min(State.shownColumns, RoomOnTheLine()), u' ');
  State.shownColumns = 0;
  return u"\r" + blanks + u"\r";
}

}  // namespace

void StartProgress(bool listOnly) {
  State.bins = 0;
  State.folders = 0;
  State.drawnAt = 0;
  State.shownColumns = 0;
  State.failed = false;
  State.failure = ConsoleFailure{};
  State.listOnly = listOnly;
  ProgressShown = OutputIsConsole();
  if (!ProgressShown) return;
  State.drawnAt = SteadyMilliseconds();
  Draw(StatusLine());
}

void NoteBinFound() {
  ++State.bins;
  ProgressTick();
}

void NoteFolderWalked() {
  ++State.folders;
  ProgressTick();
}

void RefreshProgress() {
  std::unique_lock<std::mutex> drawing(State.drawing, std::try_to_lock);
  if (!drawing.owns_lock()) return;  // another worker is drawing it
  const std::uint64_t now = SteadyMilliseconds();
  if (now - State.drawnAt < ProgressIntervalMilliseconds) return;
  State.drawnAt = now;
  Draw(StatusLine());
}

bool EraseProgress(ConsoleFailure& failure) {
  std::lock_guard<std::mutex> drawing(State.drawing);
  // Shown no more first: a console that fails here is not written to again.
  if (ProgressShown.exchange(false) && !PutConsoleText(Erasing(), failure)) return false;
  if (!State.failed) return true;
  failure = State.failure;
  State.failed = false;  // told once
  return false;
}

void EndProgress() {
  ConsoleFailure failure;
  if (!EraseProgress(failure)) FailConsoleWrite(failure);
}

bool PrintAboveStatusLine(const std::vector<Text>& lines, ConsoleFailure& failure) {
  std::lock_guard<std::mutex> drawing(State.drawing);
  const bool shown = ProgressShown;
  // A console that refused these lines shows no status line either.
  const auto refused = [&] { return ProgressShown = false; };
  if (shown && State.shownColumns > 0 && !PutConsoleText(Erasing(), failure)) return refused();
  for (const Text& line : lines)
    if (!PutConsoleLine(line, failure)) return refused();
  if (!shown) return true;
  State.drawnAt = SteadyMilliseconds();
  return PutConsoleText(Drawing(StatusLine()), failure) || refused();
}
