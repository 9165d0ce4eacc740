// TLS clients of the listener tests: the transport's own (tlsConnect), and one driven by hand
// over memory buffers, which sends its handshake in the pieces a test asks for.
#pragma once

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/extensions/hqruxsam/tests/listener_fixture.h"
#include "platform/rux/transport/socket_io.h"
#include "platform/rux/transport/stream_deadline.h"
#include "platform/rux/transport/tls_stream.h"

namespace hq::test {

// A connected TLS client on the loopback port, or null with the reason in *why.
inline std::unique_ptr<ByteStream> tlsClient(uint16_t port, const std::string& ca,
                                             std::string* why) {
  Client client;
  if (client.connectTo("127.0.0.1", port) != 0) return nullptr;
  int fd = ::dup(client.fd());
  std::unique_ptr<ByteStream> stream;
  if (transport::tlsConnect(fd, {ca, "127.0.0.1"}, &stream, why) != HQ_OK) return nullptr;
  return stream;
}

// Exactly count bytes, or what came before the end (the wait is bounded: a guard against a hang).
inline std::string receiveAll(ByteStream& stream, size_t count) {
  transport::StreamDeadline guard(stream, std::chrono::seconds(20));
  std::string bytes(count, '\0');
  size_t got = 0;
  while (got < count) {
    ssize_t n = stream.read(&bytes[got], count - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  bytes.resize(got);
  return bytes;
}

// True when the stream ends (a close_notify, or the peer gone) within the guard's time.
inline bool endsWithin(ByteStream& stream, std::chrono::seconds limit) {
  transport::StreamDeadline guard(stream, limit);
  char byte;
  ssize_t n = stream.read(&byte, 1);
  return !guard.finish() && n <= 0;
}

// A client whose TLS records go through memory buffers: the test decides how its bytes reach the
// socket.
class HandDrivenTls {
 public:
  HandDrivenTls() {
    context_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    ssl_ = SSL_new(context_);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl_, in, out);
    SSL_set_connect_state(ssl_);
  }
  ~HandDrivenTls() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
  }

  // The client's first flight: its ClientHello.
  std::string hello() {
    SSL_do_handshake(ssl_);
    return output();
  }
  // Runs the handshake over the socket after the hello went: true once it is complete.
  bool finish(Client& client) {
    for (int round = 0; round < 100; ++round) {
      int result = SSL_do_handshake(ssl_);
      std::string out = output();
      if (!out.empty() && !client.sendAll(out)) return false;
      if (result == 1) return true;
      if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ || !pull(client)) return false;
    }
    return false;
  }
  std::string seal(const std::string& plain) {
    SSL_write(ssl_, plain.data(), int(plain.size()));
    return output();
  }
  // Decrypted bytes, reading the socket until count came or it ended.
  std::string open(Client& client, size_t count) {
    std::string plain;
    char buffer[4096];
    while (plain.size() < count) {
      int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n > 0) {
        plain.append(buffer, size_t(n));
        continue;
      }
      if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ || !pull(client)) break;
    }
    return plain;
  }

 private:
  std::string output() {
    std::string bytes;
    char buffer[4096];
    int n;
    while ((n = BIO_read(SSL_get_wbio(ssl_), buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(n));
    return bytes;
  }
  bool pull(Client& client) {
    char buffer[16384];
    ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    BIO_write(SSL_get_rbio(ssl_), buffer, int(n));
    return true;
  }

  SSL_CTX* context_;
  SSL* ssl_;
};

}  // namespace hq::test
