#include "Console.h"

#include <stdexcept>
#include <string>

#include "Texts.h"

namespace {

constexpr char WriteFailed[] = "Erreur d'écriture sur la sortie standard";
constexpr char ReadFailed[] = "Erreur de lecture sur l'entrée standard";

// Thrown as std::runtime_error: the failure report names the kind.
[[noreturn]] void Fail(const char* what, const ConsoleFailure& failure) {
  throw std::runtime_error(std::string(what) + " : " + TextToUtf8(WithoutTrailingStop(failure.systemText)));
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

void FinishConsole() {
  ConsoleFailure failure;
  if (!FlushConsole(failure)) Fail(WriteFailed, failure);
}
