// Linux: the console is standard input and output, in the locale's character set.
#include "platform/linux/LinuxConsole.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/ConsoleBuffers.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxErrno.h"
#include "platform/linux/LinuxLocale.h"
#include "text/Texts.h"

namespace {

ConsoleState Console;
int InputError = 0;  // why the last read of input stopped, when it failed

bool Failed(int error, ConsoleFailure& failure) {
  failure.code = ErrorFromErrno(error, false);
  failure.systemText = DecodeFromLocale(std::strerror(error));
  return false;
}

bool WriteAll(int fd, const char* data, std::size_t size, ConsoleFailure& failure) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return Failed(errno, failure);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool WriteOut(const std::string& bytes, ConsoleFailure& failure) {
  const std::string now = OutputToWrite(Console, bytes);
  return WriteAll(STDOUT_FILENO, now.data(), now.size(), failure);
}

bool WriteHeldOutput(ConsoleFailure& failure) {
  const std::string now = HeldToWrite(Console);
  return WriteAll(STDOUT_FILENO, now.data(), now.size(), failure);
}

// False at the end of input, or on a failure, told by InputError. A closed
// standard input is an end of input.
bool ReadMoreInput() {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0) {
      Console.input.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0 || errno == EBADF) return false;
    if (errno != EINTR) {
      InputError = errno;
      return false;
    }
  }
}

}  // namespace

void StartConsole() {
  Console = ConsoleState{};
  Console.outputIsConsole = isatty(STDOUT_FILENO) == 1;
}

bool PutConsoleText(const Text& text, ConsoleFailure& failure) {
  return WriteOut(EncodeForLocale(text), failure);
}

bool PutConsoleLine(const Text& text, ConsoleFailure& failure) {
  return WriteOut(EncodeForLocale(text) + "\n", failure);
}

ConsoleRead GetConsoleLine(Text& line, ConsoleFailure& failure) {
  line.clear();
  // Whatever was asked must be on the screen before the answer is awaited.
  if (!Console.inputEnded && !WriteHeldOutput(failure)) return ConsoleRead::WriteFailed;
  std::string bytes;
  InputError = 0;
  const bool got = TakeInputLine(Console, ReadMoreInput, bytes);
  if (InputError != 0) {
    Failed(InputError, failure);
    return ConsoleRead::ReadFailed;
  }
  if (!got) return ConsoleRead::End;
  line = DecodeFromLocale(bytes);
  return ConsoleRead::Line;
}

bool FlushConsole(ConsoleFailure& failure) { return WriteHeldOutput(failure); }

bool OutputIsConsole() { return Console.outputIsConsole; }

std::size_t ConsoleColumns() {
  winsize size = {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void WriteErrorLine(const std::string& utf8) {
  const std::string line = EncodeForLocale(Utf8ToText(utf8)) + "\n";
  const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}
