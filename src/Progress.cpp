#include "Progress.h"

#include <atomic>
#include <mutex>

#include "Console.h"
#include "Messages.h"
#include "Tally.h"
#include "Texts.h"

bool ProgressShown = false;

namespace {

// Counted by every worker; drawn by one at a time.
struct ProgressState {
  bool listOnly = false;
  std::atomic<std::int64_t> bins{0};
  std::atomic<std::int64_t> folders{0};
  std::mutex drawing;
  std::uint64_t drawnAt = 0;
  std::size_t shownLength = 0;  // of the line on the screen now
};

ProgressState State;

Text StatusLine() {
  return FilledMessage(State.listOnly ? Message::ProgressListOnly : Message::Progress,
                       {{u"bins", DecimalText(State.bins.load())},
                        {u"files", DecimalText(Tally.filesDeleted.load())},
                        {u"folders", DecimalText(State.folders.load())}});
}

// Back to the start of the line, then the new line over the old one, with
// blanks where the old one was longer.
void Draw(const Text& line) {
  Text shown = u"\r" + line;
  if (line.size() < State.shownLength) shown.append(State.shownLength - line.size(), u' ');
  WriteConsoleText(shown);
  State.shownLength = line.size();
}

}  // namespace

void StartProgress(bool listOnly) {
  State.bins = 0;
  State.folders = 0;
  State.drawnAt = 0;
  State.shownLength = 0;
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

void EndProgress() {
  if (!ProgressShown) return;
  // Shown no more first: a console that fails here is not written to again.
  ProgressShown = false;
  WriteConsoleText(u"\r" + Text(State.shownLength, u' ') + u"\r");
  State.shownLength = 0;
}
