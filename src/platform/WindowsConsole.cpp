// The Windows layer's console: standard output and input, through a console
// or redirected, and the last-resort line on standard error.
#include <stdexcept>
#include <string>

#include "../Texts.h"
#include "ConsoleBuffers.h"
#include "Platform.h"
#include "WindowsDetails.h"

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

[[noreturn]] void ThrowConsoleError(const char* what, DWORD error) {
  // The report is one line: the system's text loses its full stop and line break.
  throw std::runtime_error(std::string(what) + " : " + TextToUtf8(WithoutTrailingStop(SystemMessage(error))));
}

void WriteAll(const char* data, std::size_t size) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(size < 65536 ? size : 65536);
    if (!WriteFile(out, data, chunk, &written, nullptr) || written == 0)
      ThrowConsoleError("Erreur d'écriture sur la sortie standard", GetLastError());
    data += written;
    size -= written;
  }
}

void WriteOut(const std::string& bytes) {
  const std::string now = OutputToWrite(Console, bytes);
  WriteAll(now.data(), now.size());
}

void WriteHeldOutput() {
  const std::string now = HeldToWrite(Console);
  WriteAll(now.data(), now.size());
}

// False at the end of input; a missing or closed standard input is one, and
// so is a console that nobody can answer.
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
    ThrowConsoleError("Erreur de lecture sur l'entrée standard", error);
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

void WriteConsoleText(const Text& text) { WriteOut(EncodeIn(text, OutputCodePage())); }

void WriteConsoleLine(const Text& text) { WriteOut(EncodeIn(text + u"\r\n", OutputCodePage())); }

bool ReadConsoleLine(Text& line) {
  line.clear();
  // Whatever was asked must be on the screen before the answer is awaited.
  if (!Console.inputEnded) WriteHeldOutput();
  std::string bytes;
  if (!TakeInputLine(Console, ReadMoreInput, bytes)) return false;
  line = DecodeFrom(bytes, InputCodePage());
  return true;
}

void FinishConsole() { WriteHeldOutput(); }

void WriteErrorLine(const std::string& utf8) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  // A console shows its own code page, which is seldom the ANSI one.
  const UINT codePage = IsConsole(error) ? OrAnsi(GetConsoleOutputCP()) : CP_ACP;
  const std::string line = EncodeIn(Utf8ToText(utf8) + u"\r\n", codePage);
  DWORD written = 0;
  WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}
