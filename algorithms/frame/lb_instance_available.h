// Whether an instance may take clients at all, the test every choosing algorithm makes of a
// candidate before it looks further.
#pragma once

#include "balancer/model/records/lb_records.h"

namespace hq {

// Not failed, stopping or remote, with a connection, and a valid definition of a usable logical
// server. The caller holds the instance's lock.
bool lbalgInstanceAvailable(const LbConnInst* instance);

}  // namespace hq
