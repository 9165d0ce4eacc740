// The clients a hosting program serves itself (RuxHostedClients), copied out for the services
// that show them.
#pragma once

#include <string>
#include <vector>

#include "hq/rux_server_services.h"

namespace hq::rux {

struct HostedClient {
  RuxUuid sessionId{};
  std::u16string user;
  std::u16string host;
  double enterTime = 0;   // seconds since 1970-01-01 00:00 UTC
  double lastActive = 0;  // the same clock
};

// The clients served now, in the order they came.
std::vector<HostedClient> hostedClientsOf(RuxHostedClients* clients);

}  // namespace hq::rux
