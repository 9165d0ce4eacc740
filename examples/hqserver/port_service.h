// The ports an hqserver serves clients on (a multi-user server's, a reconnect port): each client
// is greeted and echoed to on a thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "examples/hqserver/client_watch.h"

namespace hq {
class TlsServer;
}

namespace hqserver {

// A socket listening on every local address (IPv6 and IPv4) at `port`, or -1 with *error set.
int openPort(uint16_t port, std::string* error);

// The port `listener` listens on (its own choice when it was opened for port 0), 0 when unknown.
uint16_t boundPort(int listener);

// Accepts clients on `listener` until it is shut down (shutdown(2)). Each client is greeted; a
// Bridge request it opens with (a client redirected here sends the request it sent the hatcher)
// is read and dropped, and its lines are echoed. Each client's arrival and departure go to
// `watch` when given (each client's thread holds it while it runs). With `tls`, a client that
// opens with a TLS handshake is served encrypted, any other in clear.
void acceptClients(int listener, const std::string& kind, std::shared_ptr<ClientWatch> watch,
                   std::shared_ptr<const hq::TlsServer> tls = nullptr);

}  // namespace hqserver
