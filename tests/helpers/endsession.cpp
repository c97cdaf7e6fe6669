// endsession.exe PID DAYLOG: ends the session for process PID's hidden
// window, as the system does at log-off: WM_QUERYENDSESSION, then
// WM_ENDSESSION. Prints "query N" with the answer to the first, then "end
// saved" or "end unsaved" by whether DAYLOG was there once the second was
// answered ("end gone" when the process had ended first), or "nowindow".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

constexpr wchar_t SessionWindowClass[] = L"binsweep-fin-de-session";

// Looked for by its class, then by its process (Wine's EnumWindows lists no
// window under its null display driver; FindWindowExW finds them).
HWND FindSessionWindow(DWORD process) {
  for (int tries = 0; tries < 600; ++tries) {
    for (HWND window = FindWindowExW(nullptr, nullptr, SessionWindowClass, nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, SessionWindowClass, nullptr)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      if (owner == process) return window;
    }
    Sleep(50);
  }
  return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: endsession PID DAYLOG\n", stderr);
    return 2;
  }
  const HWND window = FindSessionWindow(static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10)));
  if (window == nullptr) {
    std::puts("nowindow");
    return 1;
  }
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &answer)) {
    std::puts("query gone");
    return 0;
  }
  std::printf("query %lu\n", static_cast<unsigned long>(answer));
  std::fflush(stdout);
  DWORD_PTR ended = 0;
  if (!SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &ended)) {
    std::puts("end gone");
    return 0;
  }
  std::puts(GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES ? "end saved" : "end unsaved");
  return 0;
}
