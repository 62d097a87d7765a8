// A host callback that throws: the module lets nothing out and answers with the call's
// failure: status 1 of a stream operation, 2 of RegisterATDLL, no endpoint of
// RegisterORVDLL. Only where one C++ runtime serves both sides can an exception travel
// from the host's callback through the module at all; the 32-bit build gives each module
// a runtime of its own, and there the host's runtime ends the process before the module
// is reached.
#include <gtest/gtest.h>

#include <stdexcept>

#include "host/standin.h"

#if !defined(_WIN32)

namespace {

[[noreturn]] void fail() { throw std::runtime_error("host fault"); }

TEST(HostThatThrows, CallsThatReachItGiveAFailureStatus) {
    standin::Host host;
    host.registerEndpoints();
    host.rxHost.onReturn = [](uint8_t*, uint32_t) { fail(); };
    uint8_t block[4] = {};
    EXPECT_EQ(host.rx->PutBlock(block, sizeof block, 0, 0, 0, 0), kOrvRefused);

    // The binding failure.
    host.script.onLookup = [] { fail(); };
    EXPECT_EQ(host.registerScript(), 2);

    // No endpoint for a host whose answer throws.
    host.txHost.onGetVersion = [] { fail(); };
    EXPECT_EQ(host.module().registerOrv()(&host.txHost), nullptr);
    host.txHost.onGetVersion = nullptr;
    host.txHost.onGetKind = [] { fail(); };
    EXPECT_EQ(host.module().registerOrv()(&host.txHost), nullptr);

    // The module stays usable: a host that no longer throws is served as ever.
    host.rxHost.onReturn = nullptr;
    host.log.clear();
    EXPECT_EQ(host.rx->PutBlock(block, sizeof block, 0, 0, 0, 0), kOrvOk);
    EXPECT_EQ(host.log.returnsOf(kOrvReceive).size(), 1u);
}

}  // namespace

#endif
