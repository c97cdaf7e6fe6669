#include "run/Console.h"

#include <stdexcept>
#include <string>

#include "text/Messages.h"
#include "text/Texts.h"

namespace {

constexpr Message WriteFailed = Message::ConsoleWriteFailed;
constexpr Message ReadFailed = Message::ConsoleReadFailed;

// Thrown as std::runtime_error: the failure report names the kind.
[[noreturn]] void Fail(Message what, const ConsoleFailure& failure) {
  throw std::runtime_error(TextToUtf8(MessageText(what)) + " : " +
                           TextToUtf8(WithoutTrailingStop(failure.systemText)));
}

}  // namespace

void WriteConsoleText(const Text& text) {
  ConsoleFailure failure;
  if (!PutConsoleText(text, failure)) Fail(WriteFailed, failure);
}

void WriteConsoleLine(const Text& text) {
  ConsoleFailure failure;
  if (!PutConsoleLine(text, failure)) Fail(WriteFailed, failure);
}

bool ReadConsoleLine(Text& line) {
  ConsoleFailure failure;
  const ConsoleRead read = GetConsoleLine(line, failure);
  if (read == ConsoleRead::ReadFailed) Fail(ReadFailed, failure);
  if (read == ConsoleRead::WriteFailed) Fail(WriteFailed, failure);
  return read == ConsoleRead::Line;
}

void FailConsoleWrite(const ConsoleFailure& failure) { Fail(WriteFailed, failure); }

void FinishConsole() {
  ConsoleFailure failure;
  if (!FlushConsole(failure)) Fail(WriteFailed, failure);
}
