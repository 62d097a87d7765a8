// The block pump: the one place where received data becomes transmit data.
#pragma once

#include "relay/relay_state.h"

// Fills the oldest waiting transmit request of `tx` from the oldest received blocks,
// applying volume and mute, hands used-up receive blocks back and passes the finished
// request to the submission routine. True when it finished one request; false when it
// finished none, in which case nothing has changed.
bool pumpBlocks(VTxStream& tx);
