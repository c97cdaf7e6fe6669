// The Windows layer's console: standard output and input, through a console
// or redirected, and the last-resort line on standard error.
#include <string>

#include "platform/ConsoleBuffers.h"
#include "platform/Platform.h"
#include "platform/windows/WindowsDetails.h"
#include "text/Texts.h"

namespace {

ConsoleState Console;
bool InputIsConsole = false;
bool NobodyAnswers = false;

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
         GetConsoleMode(handle, &mode);
}

// A window station that is not visible (a service's, or a task's that runs
// whether anyone is logged on or not) shows its console to nobody.
bool WindowStationIsVisible() {
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed))
    return true;  // nothing known: the console is taken to be seen, as it always was
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

UINT OrAnsi(UINT codePage) { return codePage == 0 ? CP_ACP : codePage; }

UINT OutputCodePage() { return Console.outputIsConsole ? OrAnsi(GetConsoleOutputCP()) : CP_ACP; }
UINT InputCodePage() { return InputIsConsole ? OrAnsi(GetConsoleCP()) : CP_ACP; }

bool Failed(DWORD error, ConsoleFailure& failure) {
  failure.code = error;
  failure.systemText = SystemMessage(error);
  return false;
}

bool WriteAll(const char* data, std::size_t size, ConsoleFailure& failure) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(size < 65536 ? size : 65536);
    if (!WriteFile(out, data, chunk, &written, nullptr) || written == 0) return Failed(GetLastError(), failure);
    data += written;
    size -= written;
  }
  return true;
}

bool WriteOut(const std::string& bytes, ConsoleFailure& failure) {
  const std::string now = OutputToWrite(Console, bytes);
  return WriteAll(now.data(), now.size(), failure);
}

bool WriteHeldOutput(ConsoleFailure& failure) {
  const std::string now = HeldToWrite(Console);
  return WriteAll(now.data(), now.size(), failure);
}

DWORD InputError = 0;  // why the last read of input stopped, when it failed

// False at the end of input, or on a failure, told by InputError; a missing
// or closed standard input is an end of input, and so is a console that
// nobody can answer.
bool ReadMoreInput() {
  if (NobodyAnswers) return false;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
  char buffer[65536];
  DWORD got = 0;
  if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF || error == ERROR_INVALID_HANDLE ||
        error == ERROR_NO_DATA)
      return false;
    InputError = error;
    return false;
  }
  if (got == 0) return false;
  Console.input.append(buffer, got);
  return true;
}

}  // namespace

void StartConsole() {
  Console = ConsoleState{};
  Console.outputIsConsole = IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
  InputIsConsole = IsConsole(GetStdHandle(STD_INPUT_HANDLE));
  NobodyAnswers = InputIsConsole && !WindowStationIsVisible();
}

bool PutConsoleText(const Text& text, ConsoleFailure& failure) {
  return WriteOut(EncodeIn(text, OutputCodePage()), failure);
}

bool PutConsoleLine(const Text& text, ConsoleFailure& failure) {
  return WriteOut(EncodeIn(text + u"\r\n", OutputCodePage()), failure);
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
  line = DecodeFrom(bytes, InputCodePage());
  return ConsoleRead::Line;
}

bool FlushConsole(ConsoleFailure& failure) { return WriteHeldOutput(failure); }

bool OutputIsConsole() { return Console.outputIsConsole; }

// The window's width, not the screen buffer's: a buffer wider than its window
// scrolls sideways, and what lies past the window's edge is not seen. A
// handle without the read access the call needs gives 0, not known.
std::size_t ConsoleColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  if (!Console.outputIsConsole || !GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

void WriteErrorLine(const std::string& utf8) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  // A console shows its own code page, which is seldom the ANSI one.
  const UINT codePage = IsConsole(error) ? OrAnsi(GetConsoleOutputCP()) : CP_ACP;
  const std::string line = EncodeIn(Utf8ToText(utf8) + u"\r\n", codePage);
  DWORD written = 0;
  WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}
