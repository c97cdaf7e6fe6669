// Stopping a run on Windows: the console's events and the hidden window's
// session messages, each with signals of its own (the process's stay untouched).
#include "platform/windows/WindowsStop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine; the waits end at the event, not at the bound.
constexpr auto Patience = 30s;
// How long an answer that must wait for the account is seen not to come.
constexpr auto Held = 300ms;

// Signals that outlive the test: the window's thread serves them to the end.
StopSignals& FreshSignals() {
  auto* signals = new StopSignals;
  signals->logClosed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return *signals;
}

// Wine makes no window without a display driver (the X11 one needs a
// display): its prefix then needs HKCU\Software\Wine\Drivers Graphics=null.
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
#define SKIP_WITHOUT_A_WINDOW(window)                                                                   \
  if ((window) == nullptr && UnderWine())                                                               \
  GTEST_SKIP() << "Wine made no window: no display driver (set HKCU\\Software\\Wine\\Drivers " \
                  "Graphics to null, as tools/run-tests does)"

HWND MadeWindow(StopSignals& signals, HANDLE* thread = nullptr) {
  const HANDLE started = StartSessionWindow(signals);
  EXPECT_NE(started, nullptr);
  EXPECT_EQ(WaitForSingleObject(signals.windowReady, 30000), WAIT_OBJECT_0);
  if (thread != nullptr) {
    *thread = started;
  } else if (started != nullptr) {
    CloseHandle(started);
  }
  return signals.window.load();
}

// The answer to a message sent from another thread, as the system sends it.
std::future<LRESULT> Sent(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return std::async(std::launch::async, [=] { return SendMessageW(window, message, wParam, lParam); });
}

}  // namespace

// Log-off and shutdown are broadcast to top-level windows only: the window
// is one (not message-only), never shown, and found by its class.
TEST(SessionWindow, IsAHiddenTopLevelWindowOfItsOwnClass) {
  StopSignals& signals = FreshSignals();
  const HWND window = MadeWindow(signals);
  SKIP_WITHOUT_A_WINDOW(window);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
  wchar_t className[64] = {};
  ASSERT_GT(GetClassNameW(window, className, 64), 0);
  EXPECT_STREQ(className, SessionWindowClass);
  EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
}

// The session's end asks the run to stop and is agreed to at once; its end
// is answered only once the run's log is closed.
TEST(SessionWindow, TheEndOfTheSessionWaitsForTheAccount) {
  for (const LPARAM why : {LPARAM(ENDSESSION_LOGOFF), LPARAM(0), LPARAM(ENDSESSION_CRITICAL)}) {
    SCOPED_TRACE(why);
    StopSignals& signals = FreshSignals();
    const HWND window = MadeWindow(signals);
    SKIP_WITHOUT_A_WINDOW(window);
    ASSERT_NE(window, nullptr);
    auto query = Sent(window, WM_QUERYENDSESSION, 0, why);
    ASSERT_EQ(query.wait_for(Patience), std::future_status::ready);
    EXPECT_EQ(query.get(), TRUE);
    EXPECT_TRUE(signals.requested.load());
    auto end = Sent(window, WM_ENDSESSION, TRUE, why);
    EXPECT_EQ(end.wait_for(Held), std::future_status::timeout) << "the session was let end before the account";
    SetEvent(signals.logClosed);
    ASSERT_EQ(end.wait_for(Patience), std::future_status::ready);
    EXPECT_EQ(end.get(), 0);
  }
}

// A session ended without being asked first (a forced end) stops the run
// and waits for its account all the same.
TEST(SessionWindow, AnEndNotAskedFirstStopsTheRunToo) {
  StopSignals& signals = FreshSignals();
  const HWND window = MadeWindow(signals);
  SKIP_WITHOUT_A_WINDOW(window);
  ASSERT_NE(window, nullptr);
  auto end = Sent(window, WM_ENDSESSION, TRUE, ENDSESSION_CRITICAL);
  EXPECT_EQ(end.wait_for(Held), std::future_status::timeout);
  EXPECT_TRUE(signals.requested.load());
  SetEvent(signals.logClosed);
  ASSERT_EQ(end.wait_for(Patience), std::future_status::ready);
}

// Closing the window ends its thread: the process's end waits for that,
// so that no thread of it is cut off inside user32.
TEST(SessionWindow, ItsThreadEndsWhenItIsClosed) {
  StopSignals& signals = FreshSignals();
  HANDLE thread = nullptr;
  const HWND window = MadeWindow(signals, &thread);
  SKIP_WITHOUT_A_WINDOW(window);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  EXPECT_FALSE(IsWindow(window));
  CloseHandle(thread);
}

// A session end called off is answered at once: nothing is ending.
TEST(SessionWindow, AnEndCalledOffIsAnsweredAtOnce) {
  StopSignals& signals = FreshSignals();
  const HWND window = MadeWindow(signals);
  SKIP_WITHOUT_A_WINDOW(window);
  ASSERT_NE(window, nullptr);
  auto query = Sent(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
  ASSERT_EQ(query.wait_for(Patience), std::future_status::ready);
  auto end = Sent(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
  ASSERT_EQ(end.wait_for(Patience), std::future_status::ready);
  EXPECT_EQ(end.get(), 0);
  EXPECT_EQ(WaitForSingleObject(signals.logClosed, 0), DWORD(WAIT_TIMEOUT));
}

// Every console event stops the run; those after which the system ends the
// process hold it until the account is saved.
TEST(ConsoleEvents, StopTheRunAndHoldTheProcessForTheAccountWhereItEnds) {
  struct Case {
    const char* name;
    DWORD event;
    bool processEnds;
  };
  const Case cases[] = {{"Ctrl+C", CTRL_C_EVENT, false},
                        {"Ctrl+Break", CTRL_BREAK_EVENT, false},
                        {"console closed", CTRL_CLOSE_EVENT, true},
                        {"log-off", CTRL_LOGOFF_EVENT, true},
                        {"shutdown", CTRL_SHUTDOWN_EVENT, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StopSignals& signals = FreshSignals();
    auto handled = std::async(std::launch::async, [&] { return OnConsoleEvent(signals, c.event); });
    if (c.processEnds) {
      EXPECT_EQ(handled.wait_for(Held), std::future_status::timeout) << "the process was let end before the account";
      EXPECT_TRUE(signals.requested.load());
      SetEvent(signals.logClosed);
    }
    ASSERT_EQ(handled.wait_for(Patience), std::future_status::ready);
    EXPECT_EQ(handled.get(), TRUE);
    EXPECT_TRUE(signals.requested.load());
  }
}
