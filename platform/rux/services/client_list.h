// The clients of the server as ListClients answers them: three index-aligned runtime arrays.
#pragma once

#include <vector>

#include "hq/rux_data.h"
#include "hq/status.h"
#include "platform/rux/serving/served_connections.h"

namespace hq::rux {

// The users (RUX_ARRAY_STRING), their hosts (RUX_ARRAY_STRING) and the times their sessions
// began (RUX_ARRAY_DATE_TIME). On a failure nothing is stored and nothing is kept.
Status clientArrays(const std::vector<ClientSession>& sessions, RuxArray** users,
                    RuxArray** hosts, RuxArray** enterTimes);

}  // namespace hq::rux
