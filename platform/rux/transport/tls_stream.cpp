#include "platform/rux/transport/tls_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>

#include "platform/rux/transport/socket_io.h"

namespace hq::transport {

namespace {

constexpr int kHandshakeTimeoutMs = 30000;

void makeNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// OpenSSL's own socket I/O writes with write(), which raises SIGPIPE for a peer that is gone: the
// streams go through this one, which sends with MSG_NOSIGNAL.
int socketWrite(BIO* bio, const char* data, int size) {
  ssize_t sent = ::send(int(reinterpret_cast<intptr_t>(BIO_get_data(bio))), data, size_t(size),
                        MSG_NOSIGNAL);
  BIO_clear_retry_flags(bio);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    BIO_set_retry_write(bio);
  return int(sent);
}

int socketRead(BIO* bio, char* data, int size) {
  ssize_t got = ::recv(int(reinterpret_cast<intptr_t>(BIO_get_data(bio))), data, size_t(size), 0);
  BIO_clear_retry_flags(bio);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    BIO_set_retry_read(bio);
  return int(got);
}

long socketControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "hq socket");
    BIO_meth_set_write(made, socketWrite);
    BIO_meth_set_read(made, socketRead);
    BIO_meth_set_ctrl(made, socketControl);
    return made;
  }();
  return method;
}

// The session reads and writes the socket itself (which stays the caller's to close).
bool attachSocket(SSL* ssl, int fd) {
  BIO* bio = BIO_new(socketMethod());
  if (!bio) return false;
  BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(fd)));
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);
  return true;
}

// OpenSSL's reason for the last failure of this thread, the error queue emptied.
std::string lastTlsError(const char* fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The socket wait an SSL call asked for, or none when the call failed for good.
short waitFor(int error) {
  if (error == SSL_ERROR_WANT_READ) return POLLIN;
  if (error == SSL_ERROR_WANT_WRITE) return POLLOUT;
  return 0;
}

// OpenSSL objects are not safe for two threads at once: each SSL call runs under the mutex, and
// the socket waits between calls run without it, so a reader that waits for the peer never holds
// up a writer. The socket is non-blocking, so no SSL call waits either.
class TlsStream final : public ByteStream {
 public:
  // Reading ahead takes a record's header and body (and what follows) in one recv, where
  // OpenSSL otherwise asks the socket twice for every record.
  TlsStream(int fd, SSL* ssl, int readWaitMs = -1) : fd_(fd), ssl_(ssl), readWaitMs_(readWaitMs) {
    makeNonBlocking(fd_);
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_read_ahead(ssl_, 1);
  }
  ~TlsStream() override {
    SSL_free(ssl_);
    ::close(fd_);
  }

  ssize_t read(void* buffer, size_t size) override {
    // With nothing held in the session, the socket is waited for first: an SSL_read that could
    // only fail would take the lock from a writer sending meanwhile.
    short events = held_ ? 0 : POLLIN;
    for (;;) {
      if (shut_.load()) return -1;
      // shutdown() wakes this wait: the socket reads its end at once.
      if (events && waitReady(fd_, events, readWaitMs_) != HQ_OK) return -1;
      int error = 0;
      int got = sslRead(buffer, size, &error);
      if (got > 0) return got;
      if (error == SSL_ERROR_ZERO_RETURN) return 0;  // the peer's close_notify
      events = waitFor(error);
      if (!events) return -1;
    }
  }
  bool readsNow() const override { return true; }
  ssize_t readNow(void* buffer, size_t size) override {
    if (shut_.load()) return -1;
    int error = 0;
    int got = sslRead(buffer, size, &error);
    if (got > 0) return got;
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    return waitFor(error) ? kWouldWait : -1;
  }

  Status writeAll(const void* bytes, size_t size, std::chrono::milliseconds stall) override {
    auto* at = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
      if (shut_.load()) return HQ_E_CLOSED;
      int part = size > INT_MAX ? INT_MAX : int(size);
      int error = 0;
      int sent = call([&] { return SSL_write(ssl_, at, part); }, &error);
      if (sent > 0) {
        at += sent;
        size -= size_t(sent);
        continue;
      }
      short events = waitFor(error);
      if (!events) return HQ_E_CLOSED;
      if (Status ready = waitReady(fd_, events, int(stall.count())); ready != HQ_OK) return ready;
    }
    return HQ_OK;
  }

  void shutdown() override {
    if (shut_.exchange(true)) return;
    {
      // The close_notify goes when the socket takes it now; a peer that reads nothing misses it.
      std::lock_guard lock(mutex_);
      if (!failed_) SSL_shutdown(ssl_);
      ERR_clear_error();
    }
    ::shutdown(fd_, SHUT_RDWR);
  }

  // Only the close_notify: TLS 1.3 lets the peer go on sending, and SSL_read goes on reading.
  void endOutput() override {
    for (;;) {
      int result = 0, error = 0;
      {
        std::lock_guard lock(mutex_);
        if (failed_ || shut_.load()) return;
        result = SSL_shutdown(ssl_);
        if (result < 0) error = SSL_get_error(ssl_, result);
        ERR_clear_error();
      }
      if (result >= 0 || error != SSL_ERROR_WANT_WRITE ||
          waitReady(fd_, POLLOUT, kHandshakeTimeoutMs) != HQ_OK)
        return;
    }
  }

  // A record read ahead, whole or in part, or the rest of one a read did not take.
  bool buffered() const override {
    std::lock_guard lock(mutex_);
    return !failed_ && SSL_has_pending(ssl_) == 1;
  }
  bool encrypted() const override { return true; }
  int socket() const override { return fd_; }

 private:
  int sslRead(void* buffer, size_t size, int* error) {
    int want = size > INT_MAX ? INT_MAX : int(size);
    return call(
        [&] {
          int result = SSL_read(ssl_, buffer, want);
          held_ = SSL_has_pending(ssl_) == 1;
          return result;
        },
        error);
  }

  template <typename Call>
  int call(Call&& sslCall, int* error) {
    std::lock_guard lock(mutex_);
    if (failed_) {
      *error = SSL_ERROR_SSL;
      return -1;
    }
    int result = sslCall();
    if (result > 0) return result;
    *error = SSL_get_error(ssl_, result);
    // After a failure of the session itself OpenSSL must not be asked for more, not even the
    // close_notify.
    if (*error == SSL_ERROR_SSL || *error == SSL_ERROR_SYSCALL) failed_ = true;
    ERR_clear_error();
    return result;
  }

  const int fd_;
  SSL* const ssl_;
  const int readWaitMs_;
  mutable std::mutex mutex_;
  bool failed_ = false;
  std::atomic<bool> shut_{false};
  // What the last SSL_read left in the session (a record read ahead, or one not all taken): only
  // SSL_read takes bytes from the socket, and only the reading thread calls it. The handshake may
  // have read ahead.
  bool held_ = true;
};

// Sets what the server's certificate must show: the name, or the address when the name is one.
bool expectPeer(SSL* ssl, const std::string& name) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  in6_addr address;
  bool numeric = ::inet_pton(AF_INET, name.c_str(), &address) == 1 ||
                 ::inet_pton(AF_INET6, name.c_str(), &address) == 1;
  if (numeric) return X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1;
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 &&
         X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) == 1;
}

SSL* clientSession(const TlsClientSettings& settings, std::string* why) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) {
    *why = lastTlsError("no TLS context");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL* ssl = nullptr;
  if (SSL_CTX_load_verify_locations(context, settings.caFile.c_str(), nullptr) != 1)
    *why = "the CA file " + settings.caFile + " cannot be used: " + lastTlsError("unreadable");
  else if (settings.serverName.empty())
    *why = "no server name to check the certificate against";
  else if (!(ssl = SSL_new(context)))
    *why = lastTlsError("no TLS session");
  else if (!expectPeer(ssl, settings.serverName)) {
    *why = "the server name " + settings.serverName + " cannot be checked";
    SSL_free(ssl);
    ssl = nullptr;
  }
  SSL_CTX_free(context);  // the session holds its own reference
  return ssl;
}

Status clientHandshake(SSL* ssl, int fd, std::string* reason) {
  makeNonBlocking(fd);
  if (!attachSocket(ssl, fd)) return HQ_E_TLS;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kHandshakeTimeoutMs);
  Status status = HQ_OK;
  while (status == HQ_OK) {
    int result = SSL_connect(ssl);
    if (result == 1) break;
    short events = waitFor(SSL_get_error(ssl, result));
    if (!events) {
      long verified = SSL_get_verify_result(ssl);
      *reason = verified != X509_V_OK ? X509_verify_cert_error_string(verified)
                                      : lastTlsError("the server closed the connection");
      status = HQ_E_TLS;
      break;
    }
    status = waitReady(fd, events, millisecondsLeft(deadline));
  }
  ERR_clear_error();
  return status;
}

}  // namespace

std::unique_ptr<ByteStream> tlsServerStream(int fd, SSL* ssl) {
  attachSocket(ssl, fd);
  return std::make_unique<TlsStream>(fd, ssl);
}

Status tlsConnect(int fd, const TlsClientSettings& settings, std::unique_ptr<ByteStream>* stream,
                  std::string* why) {
  std::string reason;
  SSL* ssl = clientSession(settings, &reason);
  Status status = ssl ? clientHandshake(ssl, fd, &reason) : HQ_E_TLS;
  if (status == HQ_OK) {
    *stream = std::make_unique<TlsStream>(fd, ssl, settings.readWaitMs);
    return HQ_OK;
  }
  if (why) *why = reason.empty() ? "the handshake did not complete" : reason;
  SSL_free(ssl);
  ::close(fd);
  return status;
}

}  // namespace hq::transport
