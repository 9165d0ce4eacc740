/*
 * Turns accepted sockets into encrypted streams. load() must succeed first, since it sets the
 * context from which accept() makes an SSL object for each connection. The handshake alternates
 * between SSL_accept and waiting for the socket. On success the socket and SSL object pass to the
 * stream; otherwise accept() releases both.
 */
#include "platform/host/tls_server.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "platform/extensions/hqruxsam/tls_context.h"
#include "platform/host/tls_files.h"
#include "platform/rux/transport/socket_io.h"
#include "platform/rux/transport/tls_stream.h"

namespace hq {

namespace {

constexpr std::chrono::milliseconds kHandshakeTime{30000};

// Reports the oldest queued error and drops the rest; an empty queue is put down to the client
// closing.
std::string lastTlsError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "the client closed the connection";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Runs SSL_accept on the non-blocking socket until it completes, fails or the time is up.
Status handshake(SSL* ssl, int fd, std::string* why) {
  using Clock = std::chrono::steady_clock;
  // Fixed once for the whole handshake, so a client that sends a little at a time cannot extend
  // it.
  const auto deadline = Clock::now() + kHandshakeTime;
  for (;;) {
    int result = SSL_accept(ssl);
    if (result == 1) return HQ_OK;
    int error = SSL_get_error(ssl, result);
    short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                   : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                   : 0;
    if (!events) {
      *why = lastTlsError();
      return HQ_E_TLS;
    }
    // Rounding up makes 0.4 ms left a wait of 1 ms, not 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (Status ready = transport::waitReady(fd, events, left.count() > 0 ? int(left.count()) : 0);
        ready != HQ_OK)
      return ready;
  }
}

}  // namespace

TlsServer::~TlsServer() { SSL_CTX_free(context_); }

bool TlsServer::load(const std::string& certFile, const std::string& keyFile, std::string* error) {
  return checkTlsFiles(certFile, keyFile, error) &&
         loadTlsContext(certFile, keyFile, &context_, error) == HQ_OK;
}

Status TlsServer::accept(int fd, std::unique_ptr<ByteStream>* stream, std::string* why) const {
  SSL* ssl = SSL_new(context_);
  int flags = ::fcntl(fd, F_GETFL);
  Status status =
      ssl && flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && SSL_set_fd(ssl, fd) == 1
          ? handshake(ssl, fd, why)
          : HQ_E_TLS;
  // The error queue belongs to the thread, and leftovers would mislead SSL_get_error on its next
  // connection.
  ERR_clear_error();
  if (status == HQ_OK) {
    *stream = transport::tlsServerStream(fd, ssl);
    return HQ_OK;
  }
  // A failed wait or setup leaves no text of its own.
  if (why->empty()) *why = "the handshake did not complete";
  SSL_free(ssl);
  ::close(fd);
  return status;
}

}  // namespace hq
