// A loaded module, its streams started and set up as a case says, relaying between host
// buffers of fixed addresses, with a host whose ReturnBlock returns at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/relay_rules.h"
#include "host/standin.h"

namespace bench {

using relay_rules::kMuteAll;
using relay_rules::kNoMute;

// One way of relaying: block sizes, stream width and the script settings.
struct RelayCase {
    uint32_t rxSize;
    uint32_t txSize;
    int32_t channels = 4;
    int32_t volumePercent = 100;
    int32_t mute = kNoMute;   // the muted channel 0, 1 or 2, or kNoMute
    uint32_t txDistance = 0;  // transmit buffers lie this far past receive buffers, modulo 4 KiB
};

// A burst hands in receive blocks, which queue, then as many bytes of transmit buffers,
// which the pump fills in full; blocks take their places in the buffer regions in turn.
// Construction checks that the module relays every block back with the bytes the rules
// give, and fails with std::runtime_error otherwise: a benchmark measures a working relay.
class RelayRig {
public:
    // Loads the module at `modulePath`. `regionBytes` (0: one group of blocks) must hold
    // whole groups.
    RelayRig(const RelayCase& relayCase, const std::string& modulePath, uint32_t regionBytes = 0);

    // The least bytes that are whole blocks of both sizes.
    uint32_t groupBytes() const { return groupBytes_; }

    // `bursts` bursts of `burstBytes` (a multiple of groupBytes()) each, through the module.
    void relay(uint64_t burstBytes, uint64_t bursts) {
        relayThrough(host.rx, host.tx, burstBytes, bursts);
    }

    // The same host calls on other endpoints.
    void relayThrough(IOrvApi* rx, IOrvApi* tx, uint64_t burstBytes, uint64_t bursts);

    // Relays a few groups through the module and fails with std::runtime_error unless every
    // block came back, full, with the bytes the rules give.
    void verify();

    // Calls `write(dst, src, n)` for the same receive blocks and places as relay() fills.
    template <class Write>
    void forEachBlock(uint64_t burstBytes, uint64_t bursts, Write&& write) {
        for (uint64_t b = 0; b < bursts; ++b) {
            uint32_t at = 0;
            for (uint64_t done = 0; done < burstBytes; done += case_.rxSize) {
                write(tx_ + at, rx_ + at, case_.rxSize);
                at = advance(at, case_.rxSize);
            }
        }
    }

    standin::Host host;

private:
    // The offset of the next block in a region; the region holds whole blocks of either size.
    uint32_t advance(uint32_t at, uint32_t size) const {
        at += size;
        return at == regionBytes_ ? 0 : at;
    }

    RelayCase case_;
    uint32_t groupBytes_;
    uint32_t regionBytes_;
    std::vector<uint8_t> arena_;
    uint8_t* rx_ = nullptr;
    uint8_t* tx_ = nullptr;
};

}  // namespace bench
