// A fixture for tests that relay data through the module: named host buffers with stable
// addresses, helpers that hand them to either endpoint, and a readable trace of what the
// module called back. The counts of the relay's rules that the tests build on come from the
// tools' one statement of them (host/relay_rules.h), through the constants and helpers here.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/relay_rules.h"
#include "host/standin.h"

namespace relay_fixture {

using Bytes = std::vector<uint8_t>;

// Fill of transmit buffers before the module writes them; never sent by a correct relay
// unless the received data holds it.
constexpr uint8_t kMarker = 0xEE;

// Channel counts of a stream of 16-bit samples and of a byte stream (any other count).
constexpr int32_t kSampleStream = relay_rules::kSampleChannels;
constexpr int32_t kByteStream = 2;
static_assert(kByteStream != kSampleStream, "a byte stream has another channel count");
// The highest latency a transmit Open accepts, and the lowest one it refuses.
constexpr uint32_t kLatency = relay_rules::kMaxLatency;
constexpr uint32_t kRefusedLatency = relay_rules::kMaxLatency + 1;
// The reserve: filled transmit buffers held back until transmit streaming starts.
constexpr uint32_t kReserve = relay_rules::kPrebufferBlocks;
static_assert(kReserve >= 3, "tests hold two filled buffers back short of the reserve");

// n bytes counting up from `first`, wrapping at 256.
inline Bytes counting(size_t n, uint8_t first = 0) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// Joins byte runs in order.
inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Bytes [from, to) of `bytes`.
inline Bytes slice(const Bytes& bytes, size_t from, size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// `bytes` `times` times over.
inline Bytes repeated(const Bytes& bytes, size_t times) {
    Bytes all;
    for (size_t i = 0; i < times; ++i) all.insert(all.end(), bytes.begin(), bytes.end());
    return all;
}

// One block relayed by RelayTest::relayBlocks(): its received block's and its transmit
// buffer's names.
struct Relayed {
    std::string rx;
    std::string tx;
};

class RelayTest : public testing::Test {
protected:
    // Creates the named buffer holding `bytes`; its address stays put for the whole test.
    uint8_t* make(const std::string& name, Bytes bytes) {
        Bytes& stored = storage_.emplace_back(std::move(bytes));
        byName_[name] = &stored;
        names_[stored.data()] = name;
        return stored.data();
    }
    uint8_t* make(const std::string& name, size_t size, uint8_t fill = kMarker) {
        return make(name, Bytes(size, fill));
    }

    uint8_t* data(const std::string& name) { return buffer(name).data(); }
    uint32_t size(const std::string& name) { return static_cast<uint32_t>(buffer(name).size()); }
    // The buffer's bytes as they are now, all of them or the first n.
    Bytes contents(const std::string& name) { return buffer(name); }
    Bytes contents(const std::string& name, size_t n) { return slice(buffer(name), 0, n); }

    // Hands the named buffer, with its full size, to the receive or transmit endpoint.
    void putRx(const std::string& name) {
        EXPECT_EQ(host.rx->PutBlock(data(name), size(name), 0, 0, 0, 0), kOrvOk);
    }
    void putTx(const std::string& name) {
        EXPECT_EQ(host.tx->PutBlock(data(name), size(name), 0, 0, 0, 0), kOrvOk);
    }
    // Creates a buffer and hands it in: received bytes, or an empty transmit buffer.
    void feedRx(const std::string& name, Bytes bytes) {
        make(name, std::move(bytes));
        putRx(name);
    }
    void feedTx(const std::string& name, size_t size) {
        make(name, size);
        putTx(name);
    }

    // The calls into the host since the log was last cleared, one line each:
    // "rx R1 512" and "tx T1 384" for ReturnBlock (buffer name, length; a status other
    // than 0 is added as " status <n>"), "invoke 0" for the
    // start callback (its parameter byte), "message <kind> <text>", "release".
    std::vector<std::string> trace() const {
        std::vector<std::string> lines;
        for (const standin::HostEvent& event : host.log.events) {
            using Kind = standin::HostEvent::Kind;
            switch (event.kind) {
                case Kind::ReturnBlock:
                    lines.push_back(
                        std::string(event.endpointKind == kOrvReceive ? "rx " : "tx ") +
                        nameOf(event.data) + " " + std::to_string(event.length) +
                        (event.status != 0 ? " status " + std::to_string(event.status) : ""));
                    break;
                case Kind::Invoke:
                    lines.push_back("invoke " + std::to_string(event.paramByte));
                    break;
                case Kind::WriteMessage:
                    lines.push_back("message " + std::to_string(event.status) + " " + event.text);
                    break;
                case Kind::ReleaseCallback: lines.push_back("release"); break;
                case Kind::LookupCallback: lines.push_back("lookup " + event.text); break;
            }
        }
        return lines;
    }

    // The bytes the transmit host was given to send, in order: the filled part of every
    // transmit buffer handed back with a non-zero length.
    Bytes sentBytes() const {
        Bytes sent;
        for (const standin::HostEvent& event : host.log.returnsOf(kOrvTransmit)) {
            sent.insert(sent.end(), event.data, event.data + event.length);
        }
        return sent;
    }

    // Registers script services and both endpoints, opens and starts both streams with the
    // highest latency accepted, and clears the log.
    void open(int32_t channels = kSampleStream) {
        host.startStreams(channels, kLatency);
        host.log.clear();
    }

    // Relays `count` blocks of `bytes` on open streams, each through a transmit buffer of its
    // own, of the same size, handed in before it. The names are "relayR<n>" and "relayT<n>",
    // counted over the test.
    std::vector<Relayed> relayBlocks(uint32_t count, const Bytes& bytes = Bytes(4, 0x11)) {
        std::vector<Relayed> relayed;
        for (uint32_t i = 0; i < count; ++i) {
            const std::string n = std::to_string(relayedBlocks_++);
            relayed.push_back({"relayR" + n, "relayT" + n});
            feedTx(relayed.back().tx, bytes.size());
            feedRx(relayed.back().rx, bytes);
        }
        return relayed;
    }

    // Relays as many blocks as pre-buffering holds back: the reserve that starts transmit
    // streaming when no buffer is held back.
    std::vector<Relayed> relayReserve(const Bytes& bytes = Bytes(4, 0x11)) {
        return relayBlocks(kReserve, bytes);
    }

    // Registers both endpoints, opens and starts both streams and relays the reserve, so that
    // transmit streaming starts; the script services stay as they are and the log is kept.
    void startStreamingAsRegistered(int32_t channels = kSampleStream) {
        host.openStreams(channels, kLatency);
        relayReserve();
    }

    // open(), then relays the reserve so that transmit streaming has started, and clears
    // the log: from here every finished buffer goes to the host at once.
    void startStreaming(int32_t channels = kSampleStream) {
        open(channels);
        relayReserve();
        ASSERT_EQ(host.log.returnsOf(kOrvTransmit).size(), kReserve) << "streaming did not start";
        host.log.clear();
    }

    std::string nameOf(const uint8_t* address) const {
        if (address == nullptr) return "null";
        const auto found = names_.find(address);
        return found != names_.end() ? found->second : "unknown";
    }

private:
    Bytes& buffer(const std::string& name) {
        const auto found = byName_.find(name);
        if (found == byName_.end()) throw std::logic_error("no buffer named " + name);
        return *found->second;
    }

    // Declared before the host: the buffers outlive the module.
    std::deque<Bytes> storage_;
    std::map<std::string, Bytes*> byName_;
    std::map<const uint8_t*, std::string> names_;
    int relayedBlocks_ = 0;

protected:
    standin::Host host;
};

}  // namespace relay_fixture
