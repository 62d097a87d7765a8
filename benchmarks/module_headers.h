// The module's own headers that the benchmarks build on, in one place: the endpoint
// interface, which the relay without queues implements, and the piece rules, which the
// piece-rule cases call directly. Everything else reaches the module through the host
// stand-in.
#pragma once

#include "interfaces/orv_api.h"
#include "relay/sample_kernel.h"
