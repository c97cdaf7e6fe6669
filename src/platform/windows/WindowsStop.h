// Stopping a run on Windows: what the console's events and the hidden
// window's session messages share with the run, and the pieces of it that
// the layer's unit tests reach directly.
#pragma once

#include <atomic>

#include "platform/windows/WindowsDetails.h"

struct StopSignals {
  std::atomic<bool> requested{false};
  // Manual-reset events: the run's log closed; the hidden window made (or
  // found impossible to make).
  HANDLE logClosed = nullptr;
  HANDLE windowReady = nullptr;
  std::atomic<HWND> window{nullptr};
};

// How long a stop holds the process for the run's account, at most. The
// system ends the process sooner (about 5 s after a console is closed) when
// it will not wait; this bound is for a system that would wait for ever.
constexpr DWORD AccountWaitMilliseconds = 30000;
// How long the process's end waits for the window's thread to finish.
constexpr DWORD ExitWaitMilliseconds = 5000;

// The hidden window's class, by which a test finds it.
extern const wchar_t SessionWindowClass[];

// What the console's handler does for `event`: every event raises the stop;
// those after which the system ends the process (the console closed,
// log-off, shutdown) wait for the account first. The handler's return value.
BOOL OnConsoleEvent(StopSignals& signals, DWORD event);
// Starts the thread that makes a hidden top-level window for `signals`, and
// serves its messages: log-off and shutdown come to it. `windowReady` is set
// once the window is made (`window`) or could not be (`window` stays null);
// the thread ends once the window is closed (WM_CLOSE). The thread's handle,
// or null when it could not be started.
HANDLE StartSessionWindow(StopSignals& signals);
