// Stopping a run on Linux: SIGTERM (systemd, kill), SIGINT (Ctrl+C) and
// SIGHUP (the terminal closed) only raise a flag, so that the sweep ends
// after the entry in hand and the run still saves its log.
#include <signal.h>

#include <atomic>

#include "platform/Platform.h"

namespace {

std::atomic<bool> Stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

void RaiseStop(int) { Stop.store(true); }

}  // namespace

void WatchForStop() {
  struct sigaction action = {};
  action.sa_handler = RaiseStop;
  sigemptyset(&action.sa_mask);
  // Calls under way go on: a write of the log is not cut short by a signal.
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool StopRequested() { return Stop.load(); }

// Nothing waits for it: a signal only raises the flag, and the process ends
// when the run returns.
void RunLogClosed() {}
