// A multi-user hqserver: clients that connect to its port, each greeted and echoed to on a
// thread of its own.
#pragma once

#include <cstdint>
#include <string>

namespace hqserver {

// A socket listening on every local address (IPv6 and IPv4) at `port`, or -1 with *error set.
int openPort(uint16_t port, std::string* error);

class ClientNotices;

// Accepts clients on `listener` for as long as the process lives; each client's arrival and
// departure go to `notices` when given.
[[noreturn]] void acceptClients(int listener, const std::string& kind, ClientNotices* notices);

}  // namespace hqserver
