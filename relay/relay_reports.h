// What the relay tells the script side: the few events of the streams that reach the host's
// scripts and output. The relay calls them through relayReports; the module, where the two
// subsystems meet, fills it with the script side's routines. All three are rare: none runs
// for an ordinary block.
#pragma once

namespace orv {

struct RelayReports {
    // Writes one diagnostic line with the module's name before `text`; dropped while no
    // script services are registered.
    void (*line)(const char* text);
    // Transmit streaming has started: the script callback OnMostStartTxStream, if bound.
    void (*transmitStarted)();
    // The transmit endpoint was shut down: the bound script callbacks are released.
    void (*transmitShutDown)();
};

// Constant-initialised where the module is put together.
extern const RelayReports relayReports;

}  // namespace orv
