// The server side of one TLS connection in the listener, run without a socket of its own: the
// connection hands it what it reads from the socket and sends what it produces, so the handshake
// and every record go through the reactor and no thread waits for the peer. Not safe for two
// threads at once: the connection calls it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hq/status.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace hq {

class TlsSession {
 public:
  // Null when OpenSSL cannot make the session.
  static std::unique_ptr<TlsSession> create(SSL_CTX* context);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Takes bytes read from the socket: the handshake goes on, records are decrypted.
  // HQ_E_TLS when the peer broke the protocol (why() tells how); the connection then ends.
  Status feed(const uint8_t* bytes, size_t count);
  // Appends what is to be sent to the peer (handshake messages, records, alerts).
  void takeOutput(std::vector<uint8_t>* out);
  bool established() const { return established_; }
  // Decrypted bytes nobody has read yet.
  bool hasPlain() const { return plainTaken_ < plain_.size(); }
  size_t plainSize() const { return plain_.size() - plainTaken_; }
  size_t readPlain(uint8_t* dest, size_t size);
  // The peer ended its side with a close_notify.
  bool peerClosed() const { return peerClosed_; }
  // Encrypts for the peer: the records are appended to *out.
  Status seal(const uint8_t* bytes, size_t count, std::vector<uint8_t>* out);
  // The close_notify, appended to *out (nothing after a failure).
  void closeNotify(std::vector<uint8_t>* out);
  const std::string& why() const { return why_; }

  // Hands the session over for the socket itself to carry (every byte read from the socket was
  // decrypted, every byte produced was taken): the session, and the decrypted bytes nobody read.
  // Null when records are still half read or output is untaken.
  SSL* release(std::vector<uint8_t>* unread);

 private:
  explicit TlsSession(SSL* ssl) : ssl_(ssl) {}
  Status advance();
  Status fail(const char* fallback);

  SSL* ssl_;
  bool established_ = false;
  bool failed_ = false;
  bool peerClosed_ = false;
  std::vector<uint8_t> plain_;
  size_t plainTaken_ = 0;
  std::string why_;
};

}  // namespace hq
