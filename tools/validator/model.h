// The model: what the module must do, kept as plain state and simple queues, and reported
// as the same host calls the real module makes. It knows no allocation limits.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tools/validator/target.h"

namespace validator {

class Model final : public Target {
public:
    // `moduleName`: the name the module's lines start with. `endpointsKnown`: the
    // endpoints are registered with rxA and txA, as after a reset of a loaded module.
    explicit Model(std::string moduleName, bool endpointsKnown = false);

    void setSink(HostSink* sink) override { sink_ = sink; }
    int32_t registerScript(int32_t services, int32_t answer) override;
    int32_t registerEndpoint(int32_t hostObject) override;
    int32_t getVersion(Side side, int32_t& version) override;
    int32_t checkKind(Side side, int32_t kind) override;
    int32_t reserved(Side side, uint32_t word) override;
    int32_t open(Side side, int32_t channels, uint32_t latency) override;
    int32_t close(Side side) override;
    int32_t start(Side side) override;
    int32_t stop(Side side) override;
    int32_t shutdown(Side side) override;
    void prepare(int32_t buffer, uint32_t length, const uint8_t* content) override;
    int32_t putBlock(Side side, int32_t buffer, uint32_t length) override;
    void mute(int32_t mute, int32_t channel) override;
    void setVolume(int32_t volume) override;

    // The model's state between two host calls, as words: equal for states from which it
    // does the same for every host behaviour (byte contents of buffers aside). Counters
    // that only number handles and registrations are not part of it.
    void appendState(std::vector<uint32_t>& words) const;

private:
    struct Block {
        int32_t buffer;
        uint32_t length;  // received length, request size, or filled length
        uint32_t used;
    };

    // Runs one call of the host into the module: nested calls only queue what they are
    // given, and the outermost call relays it before it returns.
    template <class Body>
    int32_t call(Body&& body);

    void giveBack(int32_t hostObject, int32_t buffer, uint32_t length);
    void writeMessage(const std::string& text);
    // Releases the bound handle through `services` if one is bound.
    void releaseBound(int32_t services);
    void emitRelease(int32_t services, int32_t issuer, int32_t number);
    void flushTxOut();
    bool pumpOne();
    void pumpUntilIdle();
    void submit(const Block& filled, bool restart);
    void copyPiece(Block& request, Block& received, uint32_t n);

    std::string moduleName_;
    HostSink* sink_ = nullptr;

    int32_t rxHost_ = -1;
    int32_t txHost_ = -1;
    int32_t scriptHost_ = kServicesNull;
    // The bound callback handle: the services that gave it out (-1 none) and its number.
    int32_t boundIssuer_ = -1;
    int32_t boundNumber_ = 0;
    std::array<int32_t, 2> handlesIssued_{};  // handles services A and B gave out so far
    uint64_t registrations_ = 0;

    std::deque<Block> rxQueue_;
    std::deque<Block> requests_;
    std::deque<Block> txOutQueue_;
    bool filling_ = false;
    Block fillingBlock_{};
    int32_t rxChannels_ = 0;
    int32_t txChannels_ = 0;
    bool running_ = false;
    bool restartPending_ = false;
    bool streaming_ = false;
    bool muteOn_ = false;
    int32_t muteChannel_ = 0;
    double volume_ = 1.0;
    int32_t syncChannels_ = 0;

    int depth_ = 0;
    bool relayWaiting_ = false;

    std::array<std::vector<uint8_t>, 2 * kBuffersPerSide> contents_;
};

}  // namespace validator
