// Linux: the console is standard input and output, in the locale's character set.
#include "LinuxConsole.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "../Texts.h"
#include "ConsoleBuffers.h"
#include "LinuxLocale.h"
#include "Platform.h"

namespace {

ConsoleState Console;

[[noreturn]] void ThrowConsoleError(const char* what, int error) {
  throw std::runtime_error(std::string(what) + " : " + std::strerror(error));
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowConsoleError("Erreur d'écriture sur la sortie standard", errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void WriteOut(const std::string& bytes) {
  const std::string now = OutputToWrite(Console, bytes);
  WriteAll(STDOUT_FILENO, now.data(), now.size());
}

void WriteHeldOutput() {
  const std::string now = HeldToWrite(Console);
  WriteAll(STDOUT_FILENO, now.data(), now.size());
}

// False at the end of input. A closed standard input is an end of input.
bool ReadMoreInput() {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0) {
      Console.input.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0 || errno == EBADF) return false;
    if (errno != EINTR) ThrowConsoleError("Erreur de lecture sur l'entrée standard", errno);
  }
}
}  // namespace

void StartConsole() {
  Console = ConsoleState{};
  Console.outputIsConsole = isatty(STDOUT_FILENO) == 1;
}

void WriteConsoleText(const Text& text) { WriteOut(EncodeForLocale(text)); }

void WriteConsoleLine(const Text& text) { WriteOut(EncodeForLocale(text) + "\n"); }

bool ReadConsoleLine(Text& line) {
  line.clear();
  // Whatever was asked must be on the screen before the answer is awaited.
  if (!Console.inputEnded) WriteHeldOutput();
  std::string bytes;
  if (!TakeInputLine(Console, ReadMoreInput, bytes)) return false;
  line = DecodeFromLocale(bytes);
  return true;
}

void FinishConsole() { WriteHeldOutput(); }

void WriteErrorLine(const std::string& utf8) {
  const std::string line = EncodeForLocale(Utf8ToText(utf8)) + "\n";
  const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}
