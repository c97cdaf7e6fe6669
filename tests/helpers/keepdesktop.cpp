// keepdesktop.exe: holds a hidden window open, so that Wine's desktop
// process stays up for the whole test session; prints "held" once the
// window is made, and ends when its standard input ends. Without it the
// desktop ends when its last window goes, and the next program to make a
// window starts it again, handing it its own standard streams: a test
// that reads that program's output would wait for the desktop to end.
#include <windows.h>

#include <cstdio>

namespace {

DWORD WINAPI WaitForEndOfInput(void* mainThread) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD got = 0;
  while (in != nullptr && in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
  }
  PostThreadMessageW(static_cast<DWORD>(reinterpret_cast<DWORD_PTR>(mainThread)), WM_QUIT, 0, 0);
  return 0;
}

}  // namespace

int wmain() {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"keepdesktop";
  if (RegisterClassExW(&windowClass) == 0 ||
      CreateWindowExW(0, L"keepdesktop", L"keepdesktop", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                      GetModuleHandleW(nullptr), nullptr) == nullptr) {
    std::puts("failed");
    return 1;
  }
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, before anyone posts to it
  const DWORD self = GetCurrentThreadId();
  HANDLE waiter = CreateThread(nullptr, 0, WaitForEndOfInput, reinterpret_cast<void*>(static_cast<DWORD_PTR>(self)),
                               0, nullptr);
  if (waiter == nullptr) return 1;
  std::puts("held");
  std::fflush(stdout);
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
