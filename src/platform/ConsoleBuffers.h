// What both console layers share: redirected output held in blocks of 128
// bytes, and input cut into lines at LF, every CR dropped, with no limit on
// a line's length and an end of input that stays ended.
#pragma once

#include <string>

struct ConsoleState {
  bool outputIsConsole = false;
  std::string held;   // redirected output not written yet
  std::string input;  // input read from the system, not taken yet
  bool inputEnded = false;
};

constexpr std::size_t RedirectedBlockSize = 128;

// The bytes to write now, for `bytes` the program writes.
inline std::string OutputToWrite(ConsoleState& console, const std::string& bytes) {
  if (console.outputIsConsole) return bytes;
  console.held += bytes;
  const std::size_t full = console.held.size() - console.held.size() % RedirectedBlockSize;
  std::string now = console.held.substr(0, full);
  console.held.erase(0, full);
  return now;
}

// Everything still held.
inline std::string HeldToWrite(ConsoleState& console) {
  std::string now;
  now.swap(console.held);
  return now;
}

// Takes the next line into `line`, calling `readMore` (which appends to
// console.input and returns false at the end of input) as long as no LF has
// come. False at the end of input, and on every call after it.
template <class ReadMore>
bool TakeInputLine(ConsoleState& console, ReadMore readMore, std::string& line) {
  line.clear();
  if (console.inputEnded) return false;
  std::size_t searched = 0;
  std::size_t end;
  while ((end = console.input.find('\n', searched)) == std::string::npos) {
    searched = console.input.size();
    if (!readMore()) {
      console.inputEnded = true;
      if (console.input.empty()) return false;
      end = console.input.size();
      break;
    }
  }
  line.reserve(end);
  for (std::size_t i = 0; i < end; ++i)
    if (console.input[i] != '\r') line += console.input[i];
  console.input.erase(0, end + 1);
  return true;
}
