// Stopping a run on Windows: Ctrl+C, Ctrl+Break, the console closed, log-off
// and shutdown only raise a flag, so that the sweep ends after the entry in
// hand and the run still saves its log.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>

#include "platform/Platform.h"

namespace {

std::atomic<bool> Stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from the system's handler thread");

BOOL WINAPI RaiseStop(DWORD event) {
  Stop.store(true);
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends as soon as this handler returns: it waits here
      // instead, and the process ends when the run has saved its log.
      Sleep(INFINITE);
      return TRUE;
    default:
      return TRUE;
  }
}

}  // namespace

void WatchForStop() { SetConsoleCtrlHandler(RaiseStop, TRUE); }

bool StopRequested() { return Stop.load(); }

// Nothing waits for it yet: the handler holds the process until it ends.
void RunLogClosed() {}
