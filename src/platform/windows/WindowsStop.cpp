// Stopping a run on Windows: Ctrl+C, Ctrl+Break, the console closed, log-off
// and shutdown only raise a flag, so that the sweep ends after the entry in
// hand and the run still saves its log. The process loads user32, so the
// console's handler hears nothing of log-off and shutdown (the
// SetConsoleCtrlHandler page): a hidden window does.
#include "platform/windows/WindowsStop.h"

#include <cstdlib>

#include "text/Messages.h"

const wchar_t SessionWindowClass[] = L"binsweep-fin-de-session";

namespace {

StopSignals Signals;  // the process's own
HANDLE WindowThread = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from the system's threads");

// True once the run's log is closed; false when the bound passed first.
bool WaitForAccount(StopSignals& signals) {
  return signals.logClosed != nullptr &&
         WaitForSingleObject(signals.logClosed, AccountWaitMilliseconds) == WAIT_OBJECT_0;
}

BOOL WINAPI OnSystemConsoleEvent(DWORD event) { return OnConsoleEvent(Signals, event); }

StopSignals* SignalsOf(HWND window) { return reinterpret_cast<StopSignals*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

// The session ends once every program has answered WM_ENDSESSION: the answer
// waits for the account. A window that shows nothing is ended after about
// 5 s unless it gave a reason to wait; the system then shows the reason,
// and the user may still end it.
LRESULT OnSessionMessage(StopSignals& signals, HWND window, UINT message, WPARAM wParam) {
  if (message == WM_QUERYENDSESSION) {
    signals.requested = true;
    ShutdownBlockReasonCreate(window, Wide(MessageText(Message::SavingBeforeSessionEnd)));
    return TRUE;  // a program with no visible window may not refuse
  }
  if (wParam) {
    signals.requested = true;  // a session ended without being asked first (forced) ends the run too
    WaitForAccount(signals);
  }
  ShutdownBlockReasonDestroy(window);
  return 0;
}

LRESULT CALLBACK SessionWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  StopSignals* signals = SignalsOf(window);
  if (signals != nullptr && (message == WM_QUERYENDSESSION || message == WM_ENDSESSION))
    return OnSessionMessage(*signals, window, message, wParam);
  if (message == WM_DESTROY) PostQuitMessage(0);  // the thread's end
  return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterSessionClass() {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = SessionWindowProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = SessionWindowClass;
  return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// A top-level window that is never shown: a message-only window
// (HWND_MESSAGE) is sent no broadcasts, the session's end among them.
HWND MakeSessionWindow(StopSignals& signals) {
  if (!RegisterSessionClass()) return nullptr;
  return CreateWindowExW(0, SessionWindowClass, L"binsweep", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                         GetModuleHandleW(nullptr), &signals);
}

// The window's messages are served on its own thread, which the run never
// blocks; it lives as long as the process.
DWORD WINAPI ServeSessionWindow(void* parameter) {
  StopSignals& signals = *static_cast<StopSignals*>(parameter);
  const HWND window = MakeSessionWindow(signals);
  signals.window = window;
  SetEvent(signals.windowReady);
  if (window == nullptr) return 0;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

}  // namespace

BOOL OnConsoleEvent(StopSignals& signals, DWORD event) {
  signals.requested = true;
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process once this returns: it returns when the
      // account is saved, unless the system ends the process first.
      WaitForAccount(signals);
      return TRUE;
    default:
      return TRUE;
  }
}

HANDLE StartSessionWindow(StopSignals& signals) {
  if (signals.windowReady == nullptr) signals.windowReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (signals.windowReady == nullptr) return nullptr;
  return CreateThread(nullptr, 0, ServeSessionWindow, &signals, 0, nullptr);
}

namespace {

// At the process's end the window's thread finishes first: ended by the
// exit in the middle of a call into user32, it could leave locks taken for
// the system's own clean-up of the process.
void EndSessionWindow() {
  SetEvent(Signals.logClosed);  // nothing more is to come: a session end waiting is let go
  if (WaitForSingleObject(Signals.windowReady, ExitWaitMilliseconds) == WAIT_OBJECT_0 && Signals.window != nullptr)
    PostMessageW(Signals.window, WM_CLOSE, 0, 0);
  WaitForSingleObject(WindowThread, ExitWaitMilliseconds);
}

}  // namespace

void WatchForStop() {
  Signals.logClosed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnSystemConsoleEvent, TRUE);
  // Without the window (no desktop to make it on) the console's events still stop the run.
  WindowThread = StartSessionWindow(Signals);
  if (WindowThread != nullptr && Signals.logClosed != nullptr) std::atexit(EndSessionWindow);
}

bool StopRequested() { return Signals.requested.load(); }

void RunLogClosed() {
  if (Signals.logClosed != nullptr) SetEvent(Signals.logClosed);
}
