// Byte streams over TLS (OpenSSL): the server side from a session the listener established, the
// client side by a handshake that checks the server's certificate.
#pragma once

#include <memory>
#include <string>

#include "hq/byte_stream.h"

typedef struct ssl_st SSL;

namespace hq::transport {

// Takes the socket and an established server session whose records so far went through the
// listener (every byte it read from the socket has been decrypted): the session is moved onto
// the socket. Reads and writes may come from two threads at once.
std::unique_ptr<ByteStream> tlsServerStream(int fd, SSL* ssl);

struct TlsClientSettings {
  std::string caFile;      // the certificates (PEM) the server's chain must end in
  std::string serverName;  // the name (or address) the server's certificate must carry
  // The longest a read waits for its bytes (the rest of a record among them), after which it
  // returns -1; -1: no bound, for a reader of its own that a shutdown ends.
  int readWaitMs = -1;
};

// Client side: the handshake on a connected socket, at most 30 s. Takes the socket in every
// case. HQ_E_TLS (with the reason in *why) when the handshake fails or the certificate is not
// the server's by the settings; HQ_E_TIMEOUT; HQ_E_CLOSED.
Status tlsConnect(int fd, const TlsClientSettings& settings, std::unique_ptr<ByteStream>* stream,
                  std::string* why = nullptr);

}  // namespace hq::transport
