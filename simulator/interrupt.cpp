#include "simulator/interrupt.h"

#include <csignal>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace sim {

namespace {

volatile std::sig_atomic_t recorded = 0;

}  // namespace

int interruptStatus() { return recorded; }

void stopIfInterrupted() {
    if (recorded != 0) throw Interrupted{recorded};
}

#if defined(_WIN32)

namespace {

// Set when the run has taken its files away, so that a closing console may end it.
HANDLE cleanedUp = nullptr;
// How long the closing of a console waits for that; the system allows about 5 s.
constexpr DWORD kCloseWaitMs = 4000;

}  // namespace

int __stdcall consoleControl(unsigned long event) {
    if (recorded != 0 && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)) return FALSE;
    recorded = kExitInterrupted;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        if (cleanedUp != nullptr) WaitForSingleObject(cleanedUp, kCloseWaitMs);
    }
    return TRUE;
}

InterruptWatch::InterruptWatch() {
    recorded = 0;
    // One event for every watch of the process, set while none is kept.
    if (cleanedUp == nullptr) cleanedUp = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (cleanedUp != nullptr) ResetEvent(cleanedUp);
    SetConsoleCtrlHandler(reinterpret_cast<PHANDLER_ROUTINE>(consoleControl), TRUE);
}

InterruptWatch::~InterruptWatch() {
    if (cleanedUp != nullptr) SetEvent(cleanedUp);
    SetConsoleCtrlHandler(reinterpret_cast<PHANDLER_ROUTINE>(consoleControl), FALSE);
}

#else

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction before[3];
struct sigaction pipeBefore;

// Records the first interrupt; a second one of the kind ends the process as usual. Only
// async-signal-safe calls.
extern "C" void onSignal(int signal) {
    if (recorded != 0) {
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigaction(signal, &fallback, nullptr);
        raise(signal);
        return;
    }
    recorded = 128 + signal;
}

}  // namespace

InterruptWatch::InterruptWatch() {
    recorded = 0;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read or write that waits ends early, so that the run sees the record.
    action.sa_flags = 0;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &before[i]);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &pipeBefore);
}

InterruptWatch::~InterruptWatch() {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &before[i], nullptr);
    sigaction(SIGPIPE, &pipeBefore, nullptr);
}

#endif

}  // namespace sim
