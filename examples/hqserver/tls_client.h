// A client that opens TLS on one of the server's ports: after the handshake its bytes are
// decrypted onto one end of a socket pair, and the other end is served as a clear client is.
#pragma once

#include <memory>
#include <string>

namespace hq {
class TlsServer;
}

namespace hqserver {

// The certificate and key the launcher named (-sslcertloc, -sslpvtkeyloc), loaded; null when it
// named none, or (said in *why) when they cannot be used.
std::shared_ptr<const hq::TlsServer> launcherTls(const std::string& certFile, const std::string& keyFile,
                                                 std::string* why);

// True when the client's first byte begins a TLS handshake record; it waits for that byte 5 s at
// most (a clear client that waits for the server to speak first is served in clear then).
bool opensTls(int client);

// Takes the client: the handshake, then the relay on threads of its own until both sides ended.
// The descriptor to serve the client on, or -1 with *why.
int tlsClientSocket(int client, const hq::TlsServer& tls, std::string* why);

}  // namespace hqserver
