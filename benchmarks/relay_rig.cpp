#include "relay_rig.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace bench {

namespace {

constexpr uint32_t kPage = 4096;

}  // namespace

RelayRig::RelayRig(const RelayCase& relayCase, const std::string& modulePath, uint32_t regionBytes)
    : host(modulePath),
      case_(relayCase),
      groupBytes_(std::lcm(relayCase.rxSize, relayCase.txSize)),
      regionBytes_(regionBytes != 0 ? regionBytes : groupBytes_) {
    if (regionBytes_ % groupBytes_ != 0) throw std::logic_error("region holds no whole group");
    const uint32_t span = (regionBytes_ + kPage - 1) / kPage * kPage + kPage;
    arena_.resize(2 * span + 2 * kPage);
    const auto misalignment = reinterpret_cast<uintptr_t>(arena_.data()) % kPage;
    rx_ = arena_.data() + (kPage - misalignment) % kPage;
    tx_ = rx_ + span + relayCase.txDistance;
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < regionBytes_; ++i) {
        seed = seed * 1664525u + 1013904223u;
        rx_[i] = static_cast<uint8_t>(seed >> 24);
    }
    host.startStreams(relayCase.channels, 3);
    host.setVolume(relayCase.volumePercent);
    if (relayCase.mute != kNoMute) host.mute(1, relayCase.mute);
    verify();
}

void RelayRig::relayThrough(IOrvApi* rx, IOrvApi* tx, uint64_t burstBytes, uint64_t bursts) {
    for (uint64_t b = 0; b < bursts; ++b) {
        uint32_t at = 0;
        // All receive blocks of a burst go in before its first transmit buffer. burstBytes must be
        // a multiple of both block sizes, or the two loops would hand in different amounts.
        for (uint64_t done = 0; done < burstBytes; done += case_.rxSize) {
            rx->PutBlock(rx_ + at, case_.rxSize, 0, 0, 0, 0);
            at = advance(at, case_.rxSize);
        }
        at = 0;
        for (uint64_t done = 0; done < burstBytes; done += case_.txSize) {
            tx->PutBlock(tx_ + at, case_.txSize, 0, 0, 0, 0);
            at = advance(at, case_.txSize);
        }
    }
}

// The host records the groups' calls while they are relayed; a group holds a transmit buffer
// at least, so that enough groups end pre-buffering.
void RelayRig::verify() {
    host.log.clear();
    host.log.recording = true;
    const uint64_t groups =
        std::max<uint64_t>(relay_rules::kPrebufferBlocks, regionBytes_ / groupBytes_);
    relay(groupBytes_, groups);
    const auto txReturns = host.log.returnsOf(kOrvTransmit);
    const auto rxReturns = host.log.returnsOf(kOrvReceive);
    // With blocks of 960 and 640 bytes a group is 1920 bytes, so each group must return two
    // receive and three transmit blocks.
    if (txReturns.size() != groups * groupBytes_ / case_.txSize ||
        rxReturns.size() != groups * groupBytes_ / case_.rxSize) {
        throw std::runtime_error("the relay did not hand every block back");
    }
    for (const standin::HostEvent& event : txReturns) {
        if (event.length != case_.txSize) throw std::runtime_error("a transmit block went short");
    }
    // Every burst starts at the front of the regions.
    std::vector<uint8_t> expected(groupBytes_);
    const double volume = *relay_rules::volumeFactor(case_.volumePercent);
    for (uint32_t at = 0; at < groupBytes_; at += case_.rxSize) {
        relay_rules::writePiece(expected.data() + at, rx_ + at, case_.rxSize,
                                case_.channels == relay_rules::kSampleChannels, volume, case_.mute);
    }
    if (std::memcmp(expected.data(), tx_, groupBytes_) != 0) {
        throw std::runtime_error("the relayed bytes differ from the rules");
    }
    host.log.recording = false;
    host.log.clear();
}

}  // namespace bench
