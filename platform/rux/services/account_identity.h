// The runtime's identity service: identity texts resolved through the system's account database.
#pragma once

#include "hq/rux_identity.h"

namespace hq::rux {

// The one service of the process; it lives as long as the process, so its uses are not counted.
RuxIdentityService* accountIdentityService();

}  // namespace hq::rux
