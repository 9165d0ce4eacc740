// A multi-user hqserver: clients that connect to its port, each greeted and echoed to on a
// thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "examples/hqserver/client_watch.h"

namespace hqserver {

// A socket listening on every local address (IPv6 and IPv4) at `port`, or -1 with *error set.
int openPort(uint16_t port, std::string* error);

// Accepts clients on `listener` for as long as the process lives; each client's arrival and
// departure go to `watch` when given (each client's thread holds it while it runs).
[[noreturn]] void acceptClients(int listener, const std::string& kind,
                                std::shared_ptr<ClientWatch> watch);

}  // namespace hqserver
