// Drives received blocks through the module to the transmit host, for tests that look at
// what the transmit endpoint makes of them.
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <vector>

#include "host/standin.h"

namespace testing_support {

// Registers both endpoints (not the script services) and opens and starts both streams
// with `channels` and latency 3; fails with std::runtime_error if an Open is refused.
inline void openStreams(standin::Host& host, int32_t channels = 4) {
    host.registerEndpoints();
    if (host.rx->Open(channels, 0, 3, 0, 0) != 0) throw std::runtime_error("receive Open refused");
    if (host.tx->Open(channels, 0, 3, 0, 0) != 0) throw std::runtime_error("transmit Open refused");
    host.rx->Start(0, 0, 0, 0);
    host.tx->Start(0, 0, 0, 0);
}

// Relays blocks through open streams: each block gets an empty transmit buffer of its own
// size, handed in before the received data. Every buffer lives as long as the driver.
class BlockDriver {
public:
    explicit BlockDriver(standin::Host& host) : host_(host) {}

    // Relays one block; the bytes the transmit host was handed for it, or nothing while
    // its buffer is still held back.
    std::vector<uint8_t> relay(const std::vector<uint8_t>& input) {
        std::vector<uint8_t>& received = buffers_.emplace_back(input);
        std::vector<uint8_t>& sent = buffers_.emplace_back(input.size(), uint8_t{0xEE});
        const auto size = static_cast<uint32_t>(input.size());
        host_.tx->PutBlock(sent.data(), size, 0, 0, 0, 0);
        host_.rx->PutBlock(received.data(), size, 0, 0, 0, 0);
        for (const standin::HostEvent& event : host_.log.returnsOf(kOrvTransmit)) {
            if (event.data == sent.data()) {
                return std::vector<uint8_t>(sent.begin(), sent.begin() + event.length);
            }
        }
        return {};
    }

    // Relays the three equal blocks of the reserve, which starts transmit streaming.
    void fillReserve() {
        for (int i = 0; i < 3; ++i) relay(std::vector<uint8_t>(8, uint8_t{0x11}));
    }

private:
    standin::Host& host_;
    std::deque<std::vector<uint8_t>> buffers_;
};

}  // namespace testing_support
