// The server side of TLS for programs that accept connections themselves (the metadata server, a
// launched hqserver's reconnect port): the certificate and key loaded once, and the handshake of
// each accepted connection.
#pragma once

#include <memory>
#include <string>

#include "hq/byte_stream.h"
#include "hq/status.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace hq {

class TlsServer {
 public:
  TlsServer() = default;
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // Checks and loads the files (a key every user may read is refused); false with the reason.
  bool load(const std::string& certFile, const std::string& keyFile, std::string* error);
  // The server's handshake on an accepted socket, at most 30 s; it ends early when the socket is
  // shut down (as the connection server does at a connection's first-message deadline). Takes the socket in every case. HQ_E_TLS (the reason in *why), HQ_E_TIMEOUT,
  // HQ_E_CLOSED.
  Status accept(int fd, std::unique_ptr<ByteStream>* stream, std::string* why) const;

 private:
  SSL_CTX* context_ = nullptr;
};

}  // namespace hq
