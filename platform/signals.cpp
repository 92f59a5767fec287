#include "platform/signals.h"

#include <atomic>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace ridara::platform {
namespace {

std::atomic<int> requested{0};  // the signal (or console event + 1), 0 while none came
static_assert(std::atomic<int>::is_always_lock_free);

#ifdef _WIN32

HANDLE handled_event = nullptr;
std::atomic<int> seen_mask{0};

BOOL WINAPI on_console_event(DWORD type) {
    int bit = 1 << int(type);
    if (seen_mask.fetch_or(bit) & bit) return FALSE;  // a second one: the default handler ends the process
    int expected = 0;
    requested.compare_exchange_strong(expected, SIGINT);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process when this returns (at the latest after about 5 s).
        if (handled_event) WaitForSingleObject(handled_event, 4500);
    }
    return TRUE;
}

#else

extern "C" void on_signal(int signal) {
    int expected = 0;
    requested.compare_exchange_strong(expected, signal);
}

#endif

}  // namespace

void install_stop_handlers() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
#ifdef _WIN32
    handled_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the next signal of the same kind takes its default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
#endif
}

bool stop_requested() { return requested.load() != 0; }

void request_stop() {
    int expected = 0;
    requested.compare_exchange_strong(expected, SIGINT);
}

void clear_stop() { requested.store(0); }

int stop_status() {
    int s = requested.load();
    return 128 + (s != 0 ? s : SIGINT);
}

void stop_handled() {
#ifdef _WIN32
    if (handled_event) SetEvent(handled_event);
#endif
}

}  // namespace ridara::platform
