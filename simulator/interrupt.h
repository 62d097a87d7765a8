// Interrupts of a run: natively SIGINT, SIGTERM and SIGHUP, on Windows Ctrl-C, Ctrl-Break
// and the closing of the console. While a watch is kept they are only recorded; the run
// looks at the record between blocks, takes its temporary files away and ends with the
// interrupt's exit status.
#pragma once

namespace sim {

// The run was interrupted; it ends with `status`.
struct Interrupted {
    int status;
};

// Exit statuses of an interrupted run: natively 128 + the signal's number; on Windows the
// status of a program ended by Ctrl-C (STATUS_CONTROL_C_EXIT).
#if defined(_WIN32)
constexpr int kExitInterrupted = static_cast<int>(0xC000013Au);
#else
constexpr int kExitSigint = 130;
constexpr int kExitSighup = 129;
constexpr int kExitSigterm = 143;
#endif

// Records interrupts while it lives, so that they end the run in order instead of the
// process at once; a second interrupt of the same kind ends the process as usual. Natively
// a closed pipe then fails the write instead of raising SIGPIPE. The handlers in force
// before come back when it ends.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
};

// The exit status of the interrupt recorded since the watch began; 0 when none.
int interruptStatus();
// Throws Interrupted when an interrupt was recorded.
void stopIfInterrupted();

#if defined(_WIN32)
// The console control handler, as the system calls it on a thread of its own: records the
// interrupt and, for the closing of the console, waits for the run to take its files away
// before the system ends the process.
int __stdcall consoleControl(unsigned long event);
#endif

}  // namespace sim
