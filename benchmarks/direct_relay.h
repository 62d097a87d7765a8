// The least a relay can do per block: endpoints with the module's interface that keep the
// one received block in a slot, with no queue, and on the next transmit buffer copy it
// across and hand both buffers back to the host: the same four host calls as the module's.
#pragma once

#include <cstdint>
#include <memory>

#include "baselines.h"
#include "interfaces/orv_api.h"

namespace bench {

class DirectRelay {
public:
    // Relays between the host endpoints `rxHost` and `txHost`, copying with `copy`.
    DirectRelay(IOrvHost& rxHost, IOrvHost& txHost, BlockFn copy);
    DirectRelay(const DirectRelay&) = delete;
    DirectRelay& operator=(const DirectRelay&) = delete;
    ~DirectRelay();

    IOrvApi* rx();
    IOrvApi* tx();

private:
    struct Endpoints;
    std::unique_ptr<Endpoints> endpoints_;
};

}  // namespace bench
