/*
 * Predicts what the module does for each host operation: the status it returns and its calls to
 * the host, sent in order as events to sink_. Received blocks wait in rxQueue_ and transmit
 * requests in requests_; pumpOne copies from the first into the second, and submit keeps filled
 * requests in txOutQueue_ until enough are buffered, then hands them back. The host may start
 * operations from inside an event, so queues change before an event is sent and are tested again
 * after it. call counts this nesting and leaves copying to the outermost operation. prepare must
 * supply a buffer's bytes before putBlock.
 */
#include "tools/validator/model.h"

#include <algorithm>
#include <cstring>

#include "host/relay_rules.h"

namespace validator {

namespace {

constexpr uint32_t kMaxLatency = 3;
constexpr size_t kLineLimit = 499;
const char kCallbackName[] = "OnMostStartTxStream";

}  // namespace

// With endpointsKnown the model starts as if rxA and txA had been registered, without the events a
// registration sends.
Model::Model(std::string moduleName, bool endpointsKnown) : moduleName_(std::move(moduleName)) {
    if (endpointsKnown) {
        rxHost_ = kHostRxA;
        txHost_ = kHostTxA;
    }
}

// Runs an operation that may send events. depth_ is 1 for an operation of the host's own and
// higher for one nested in an event. Copying that nested operations asked for is done after the
// outermost body and before depth_ drops: a block handed in during a Close is relayed once that
// Close has finished.
template <class Body>
int32_t Model::call(Body&& body) {
    ++depth_;
    const int32_t status = body();
    if (depth_ == 1 && relayWaiting_) pumpUntilIdle();
    --depth_;
    return status;
}

// Without a registered endpoint the buffer goes back with no event. The bytes are copied into the
// event, so later changes to contents_ do not alter it; length must not exceed what prepare
// stored.
void Model::giveBack(int32_t hostObject, int32_t buffer, uint32_t length) {
    if (hostObject < 0) return;
    Event event;
    event.type = Event::Type::Return;
    event.who = hostObject;
    event.buffer = buffer;
    event.length = length;
    if (buffer >= kBuffersPerSide && length > 0) {
        const std::vector<uint8_t>& content = contents_[buffer];
        event.bytes.assign(content.begin(), content.begin() + length);
    }
    sink_->hostEvent(std::move(event));
}

// The limit covers the module name and the separator as well as the text. Without script services
// the line is dropped.
void Model::writeMessage(const std::string& text) {
    if (scriptHost_ == kServicesNull) return;
    Event event;
    event.type = Event::Type::Message;
    event.who = scriptHost_;
    event.value = 3;
    event.text = (moduleName_ + ": " + text).substr(0, kLineLimit);
    sink_->hostEvent(std::move(event));
}

void Model::emitRelease(int32_t services, int32_t issuer, int32_t number) {
    Event event;
    event.type = Event::Type::Release;
    event.who = services;
    event.value = issuer;
    event.handle = number;
    sink_->hostEvent(std::move(event));
}

// The binding is cleared before the event, so that a registration or Shutdown nested in the
// release finds no handle and cannot release it twice.
void Model::releaseBound(int32_t services) {
    if (services == kServicesNull || boundIssuer_ < 0) return;
    const int32_t issuer = boundIssuer_;
    const int32_t number = boundNumber_;
    boundIssuer_ = -1;
    boundNumber_ = 0;
    emitRelease(services, issuer, number);
}

// Every registration begins a binding of its own. A nested registration made while this
// one calls the host holds instead: this one then stops, releasing at once what it got.
int32_t Model::registerScript(int32_t services, int32_t answer) {
    return call([&] {
        // A ticket for noticing nested registrations: if this one draws 5 and another draws 6
        // during an event, registrations_ no longer equals 5 and this one must leave the binding
        // alone.
        const uint64_t mine = ++registrations_;
        if (services != kServicesNull && services == scriptHost_) {
            releaseBound(services);
            if (registrations_ != mine) return 0;
        } else {
            // Replaced services may be gone: their handles are forgotten, not released.
            boundIssuer_ = -1;
            boundNumber_ = 0;
        }
        scriptHost_ = services;
        if (services == kServicesNull) return 0;
        // Handles count from 1 for each services object, and 0 stands for a failed lookup. The
        // number is taken before the event, so a lookup nested in it gets the next one.
        const int32_t number = answer == kAnswerHandle ? ++handlesIssued_[services] : 0;
        Event lookup;
        lookup.type = Event::Type::Lookup;
        lookup.who = services;
        lookup.text = kCallbackName;
        lookup.handle = number;
        sink_->hostEvent(std::move(lookup));
        if (answer == kAnswerReason || answer == kAnswerUnterminated) {
            std::string reason = kLookupReason;
            if (answer == kAnswerUnterminated) {
                while (reason.size() < kErrorTextSize) reason += kLookupReason;
                reason.resize(kErrorTextSize);
            }
            // Not sent through writeMessage: a registration nested in the lookup may have changed
            // scriptHost_, and the line belongs to the services that were asked.
            Event line;
            line.type = Event::Type::Message;
            line.who = services;
            line.value = 3;
            line.text = moduleName_ + ": " + reason;
            sink_->hostEvent(std::move(line));
        }
        // Checked only after the lookup and its line, as a nested registration may come in either.
        if (registrations_ != mine) {
            if (number > 0) emitRelease(services, services, number);
            return 0;
        }
        boundIssuer_ = number > 0 ? services : -1;
        boundNumber_ = number;
        return 0;
    });
}

// Returns 1 for a receive endpoint, 2 for a transmit endpoint and 0 for a refusal, which leaves
// the registered hosts as they were. Replacing a host leaves the queues alone, so blocks already
// held go back to the new one.
int32_t Model::registerEndpoint(int32_t hostObject) {
    return call([&] {
        if (hostObject == kHostNull) return 0;
        const HostProfile& host = kHostProfiles[hostObject];
        Event asked;
        asked.type = Event::Type::Version;
        asked.who = hostObject;
        sink_->hostEvent(std::move(asked));
        // A version the host does not write counts as 0.0 and is refused.
        const int32_t major = host.writesVersion ? host.major : 0;
        const int32_t minor = host.writesVersion ? host.minor : 0;
        // 1.2 and 2.0 pass, 1.1 does not. A refused host is never asked for its kind.
        if (major < 1 || (major == 1 && minor < 2)) return 0;
        Event kindAsked;
        kindAsked.type = Event::Type::Kind;
        kindAsked.who = hostObject;
        sink_->hostEvent(std::move(kindAsked));
        if (host.kindResult != 0) return 0;
        // A kind the host does not write counts as 0, a receive endpoint.
        const int32_t kind = host.writesKind ? host.kind : 0;
        if (kind == 0) {
            rxHost_ = hostObject;
            return 1;
        }
        if (kind == 1) {
            txHost_ = hostObject;
            return 2;
        }
        return 0;
    });
}

int32_t Model::getVersion(Side, int32_t& version) {
    version = 102;
    return 0;
}

int32_t Model::checkKind(Side side, int32_t kind) {
    return kind == (side == Side::Rx ? 0 : 1) ? 0 : 11;
}

int32_t Model::reserved(Side, uint32_t) { return 0; }

int32_t Model::open(Side side, int32_t channels, uint32_t latency) {
    return call([&] {
        if (side == Side::Rx) {
            // The new count is checked only while both endpoints have the same non-zero count.
            // With 4 and 4, opening with 2 is refused and running_ stays as it was; with 4 and 0,
            // the 2 is simply stored.
            if (channels != 0 && rxChannels_ != 0 && rxChannels_ == txChannels_) {
                if (channels != txChannels_) {
                    writeMessage(
                        "RX Stream: Number of synchronous channels for RX and TX are not equal!");
                    return 1;
                }
            } else {
                rxChannels_ = channels;
            }
            running_ = false;
            return 0;
        }
        if (channels != 0 && txChannels_ != 0 && txChannels_ == rxChannels_) {
            if (channels != rxChannels_) {
                writeMessage(
                    "TX Stream: Number of synchronous channels for RX and TX are not equal!");
                return 1;
            }
        } else {
            txChannels_ = channels;
        }
        // The new txChannels_ is already stored here, so a refused latency keeps it but leaves
        // syncChannels_ and restartPending_ alone. The comparison is unsigned: -1 arrives as
        // 4294967295, is refused and is printed as -1 again.
        if (latency > kMaxLatency) {
            writeMessage("TX Stream: Chosen latency (" +
                         std::to_string(static_cast<int32_t>(latency)) +
                         ") is too slow for streaming Rx data directly!");
            return 1;
        }
        // Takes effect at the next filled request, which submit then uses to begin buffering anew.
        restartPending_ = true;
        syncChannels_ = channels;
        return 0;
    });
}

// Returns filled requests with length 0, as their bytes were not sent. The queue is tested each
// time because a Stop or Close nested in an event may have emptied it.
void Model::flushTxOut() {
    for (size_t left = txOutQueue_.size(); left > 0 && !txOutQueue_.empty(); --left) {
        const Block block = txOutQueue_.front();
        txOutQueue_.pop_front();
        giveBack(txHost_, block.buffer, 0);
    }
}

int32_t Model::close(Side side) {
    return call([&] {
        if (side == Side::Rx) {
            // Stopped first: a block handed in from inside the hand-backs comes straight back.
            running_ = false;
            // left fixes how many blocks go back, so one queued by a nested Start and PutBlock
            // stays. Each block leaves the queue before its event, so a nested Close cannot return
            // it again.
            for (size_t left = rxQueue_.size(); left > 0 && !rxQueue_.empty(); --left) {
                const Block block = rxQueue_.front();
                rxQueue_.pop_front();
                giveBack(rxHost_, block.buffer, block.length);
            }
            rxChannels_ = 0;
            return 0;
        }
        flushTxOut();
        // Only true when this Close is nested in an event of pumpOne. Clearing the flag tells
        // pumpOne that its request is gone. Returning it between the filled and the waiting
        // requests keeps the order in which they were handed in.
        if (filling_) {
            filling_ = false;
            giveBack(txHost_, fillingBlock_.buffer, 0);
        }
        for (size_t left = requests_.size(); left > 0 && !requests_.empty(); --left) {
            const Block block = requests_.front();
            requests_.pop_front();
            giveBack(txHost_, block.buffer, 0);
        }
        txChannels_ = 0;
        syncChannels_ = 0;
        return 0;
    });
}

int32_t Model::start(Side side) {
    if (side == Side::Rx) running_ = true;
    return 0;
}

// The receive Stop keeps the queued blocks. The transmit Stop returns the filled requests but
// keeps the unfilled ones, and the next one filled starts buffering anew.
int32_t Model::stop(Side side) {
    return call([&] {
        if (side == Side::Rx) {
            running_ = false;
        } else {
            restartPending_ = true;
            flushTxOut();
        }
        return 0;
    });
}

int32_t Model::shutdown(Side side) {
    return call([&] {
        if (side == Side::Rx) {
            running_ = false;
        } else {
            // The settings are reset before the release, so a volume or mute set from inside that
            // event lasts. The services stay registered and muteChannel_ keeps its value.
            volume_ = 1.0;
            muteOn_ = false;
            releaseBound(scriptHost_);
        }
        return 0;
    });
}

void Model::prepare(int32_t buffer, uint32_t length, const uint8_t* content) {
    contents_[buffer].assign(content, content + length);
}

// A block that cannot be used goes straight back, a receive block with its own length and a
// transmit block with 0.
int32_t Model::putBlock(Side side, int32_t buffer, uint32_t length) {
    return call([&] {
        const bool real = buffer != kNullBuffer && length != 0;
        if (side == Side::Rx) {
            if (!real || !running_) {
                giveBack(rxHost_, buffer, length);
                return 0;
            }
            rxQueue_.push_back(Block{buffer, length, 0});
            pumpUntilIdle();
            return 0;
        }
        if (!real) {
            giveBack(txHost_, buffer, 0);
            return 0;
        }
        requests_.push_back(Block{buffer, length, 0});
        // With nothing received the request just waits, and the PutBlock of the next receive block
        // starts the copying.
        if (!rxQueue_.empty()) pumpUntilIdle();
        return 0;
    });
}

// An argument pair that yields no setting leaves both fields as they were.
void Model::mute(int32_t mute, int32_t channel) {
    const std::optional<relay_rules::MuteSetting> setting = relay_rules::muteSetting(mute, channel);
    if (!setting) return;
    muteChannel_ = setting->channel;
    muteOn_ = setting->on;
}

void Model::setVolume(int32_t volume) {
    if (const std::optional<double> factor = relay_rules::volumeFactor(volume)) volume_ = *factor;
}

// Meant for use between operations, as depth_, filling_ and relayWaiting_ are not included. Handle
// numbers are left out too: they grow with each handle issued and would make otherwise equal
// states differ. Each queue's length precedes its blocks, so that different queues cannot give the
// same words. Empty queues make 17 words, and each queued block adds 3.
void Model::appendState(std::vector<uint32_t>& words) const {
    uint64_t volumeBits = 0;
    std::memcpy(&volumeBits, &volume_, sizeof volumeBits);
    const int32_t fields[] = {rxHost_,
                              txHost_,
                              scriptHost_,
                              boundIssuer_,
                              rxChannels_,
                              txChannels_,
                              syncChannels_,
                              running_,
                              restartPending_,
                              streaming_,
                              muteOn_,
                              muteChannel_,
                              static_cast<int32_t>(volumeBits),
                              static_cast<int32_t>(volumeBits >> 32)};
    for (int32_t field : fields) words.push_back(static_cast<uint32_t>(field));
    for (const std::deque<Block>* queue : {&rxQueue_, &requests_, &txOutQueue_}) {
        words.push_back(static_cast<uint32_t>(queue->size()));
        for (const Block& block : *queue) {
            words.push_back(static_cast<uint32_t>(block.buffer));
            words.push_back(block.length);
            words.push_back(block.used);
        }
    }
}

// A nested call only leaves a note. The outermost one repeats until no note was left during its
// own copying, as its events may hand in more blocks.
void Model::pumpUntilIdle() {
    if (depth_ > 1) {
        relayWaiting_ = true;
        return;
    }
    do {
        relayWaiting_ = false;
        while (pumpOne()) {
        }
    } while (relayWaiting_);
}

// The settings are read for each piece, so a volume or mute changed during an event applies from
// the next piece on. The caller advances both used counts.
void Model::copyPiece(Block& request, Block& received, uint32_t n) {
    const int32_t muted = muteOn_ ? muteChannel_ : relay_rules::kNoMute;
    relay_rules::writePiece(contents_[request.buffer].data() + request.used,
                            contents_[received.buffer].data() + received.used, n,
                            syncChannels_ == relay_rules::kSampleChannels, volume_, muted);
}

// Fills one request and submits it, even partly filled when the received bytes run out: 384
// received bytes for a request of 512 submit 384. The other way round, a received block of 512
// keeps used at 384 and its last 128 bytes go to the next request. Returns false only when there
// was nothing to pair.
bool Model::pumpOne() {
    if (requests_.empty() || rxQueue_.empty()) return false;
    Block request = requests_.front();
    requests_.pop_front();
    filling_ = true;
    fillingBlock_ = request;
    while (request.used < request.length && !rxQueue_.empty()) {
        Block& received = rxQueue_.front();
        const uint32_t left = received.length - received.used;
        const uint32_t n = std::min(request.length - request.used, left);
        copyPiece(request, received, n);
        request.used += n;
        if (n < left) {
            received.used += n;
            break;
        }
        // Copied because pop_front ends the life of the block that received refers to. The block
        // is returned only once fully used, and one handed in during that event may go on filling
        // this request.
        const Block done = received;
        rxQueue_.pop_front();
        giveBack(rxHost_, done.buffer, done.length);
        if (!filling_) return true;  // a Close from inside that call took the request back
    }
    filling_ = false;
    // Read after the filling, so a Stop nested in the events above applies to this request.
    // Cleared before submit, so that one nested in submit's events is kept for the next.
    const bool restart = restartPending_;
    restartPending_ = false;
    submit(Block{request.buffer, request.used, 0}, restart);
    return true;
}

// A restart turns streaming off and only queues the block, without testing the number buffered.
// Later blocks start the streaming once kPrebufferBlocks are queued, and from then on each goes
// out at once.
void Model::submit(const Block& filled, bool restart) {
    if (restart) streaming_ = false;
    txOutQueue_.push_back(filled);
    if (restart) return;
    bool started = false;
    if (txOutQueue_.size() >= relay_rules::kPrebufferBlocks) {
        started = !streaming_;
        streaming_ = true;
    }
    if (!streaming_) return;
    while (!txOutQueue_.empty()) {
        const Block block = txOutQueue_.front();
        txOutQueue_.pop_front();
        giveBack(txHost_, block.buffer, block.length);
    }
    // Invoked once for each start of streaming, after the buffered blocks went back. The binding
    // is read only now, so a registration or Shutdown nested in those events decides which
    // callback is called, or that none is.
    if (started && boundIssuer_ >= 0) {
        Event invoke;
        invoke.type = Event::Type::Invoke;
        invoke.who = boundIssuer_;
        invoke.handle = boundNumber_;
        invoke.value = 0;
        sink_->hostEvent(std::move(invoke));
    }
}

}  // namespace validator
