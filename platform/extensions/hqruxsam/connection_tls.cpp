// A connection's TLS: whether its first bytes open a handshake, the session fed with what the
// socket reads and its records sent through the output queue, and the session handed on.
#include "platform/extensions/hqruxsam/connection.h"

#include <chrono>
#include <mutex>

#include "platform/extensions/hqruxsam/listener_limits.h"
#include "platform/extensions/hqruxsam/protocol_sniff.h"
#include "runtime/frame/log.h"

namespace hq {

Status ConnectionImpl::decideTlsLocked() {
  TlsSniff sniff = sniffTls(acceptBuffer_.data(), acceptBuffer_.size());
  if (sniff == TlsSniff::NeedMore) return HQ_OK;
  tlsDecided_ = true;
  if (sniff == TlsSniff::Clear) return HQ_OK;
  SSL_CTX* context = host_.tlsContext();
  if (!context) {
    logRefusal("it opened with a TLS handshake, and no certificate is set up (--tls-cert)");
    return HQ_E_TLS_UNAVAILABLE;
  }
  tls_ = TlsSession::create(context);
  if (!tls_) {
    logRefusal("no TLS session could be made for it");
    return HQ_E_TLS;
  }
  encrypted = 1;
  handshakeStart_ = Clock::now();
  watchPeerLocked();
  std::vector<uint8_t> hello;
  hello.swap(acceptBuffer_);
  return feedTlsLocked(hello.data(), hello.size());
}

Status ConnectionImpl::feedTlsLocked(const uint8_t* bytes, size_t count) {
  const bool handshaking = handshakingLocked();
  Status status = tls_->feed(bytes, count);
  sendTlsOutputLocked();  // the alert of a failure too
  if (status != HQ_OK) {
    logRefusal(tls_->why().c_str());
    return status;
  }
  if (tls_->peerClosed()) peerClosed_ = true;
  if (handshaking && !handshakingLocked()) watchPeerLocked();
  return HQ_OK;
}

void ConnectionImpl::sendTlsOutputLocked() {
  std::vector<uint8_t> bytes;
  tls_->takeOutput(&bytes);
  if (!bytes.empty()) queueOutputLocked(bytes.data(), bytes.size());
}

void ConnectionImpl::sendCloseNotifyLocked() {
  if (!tls_ || errorSeen_ || handedOver_ || fd_ < 0) return;
  std::vector<uint8_t> bytes;
  tls_->closeNotify(&bytes);
  if (!bytes.empty()) queueOutputLocked(bytes.data(), bytes.size());
}

bool ConnectionImpl::plainWaitingLocked() const {
  return tls_ && tls_->hasPlain() && phase_ == Phase::Conversing && !draining_ &&
         outputRoomLocked();
}

void ConnectionImpl::logRefusal(const char* why) {
  HQ_LOG_TEXT(host_.logger(), LOG_WARN, "Connection %u from %.*s on port %u ends: %hs", id,
              int(peerText_.size()), peerText_.c_str(), uint32_t{localPort}, why);
}

Status ConnectionImpl::releaseTls(SSL** ssl, std::vector<uint8_t>* unread) {
  *ssl = nullptr;
  // What was queued goes first: the new owner's bytes must not overtake it.
  if (Status flushed = flushQueued(std::chrono::milliseconds(kReadTimeoutMs)); flushed != HQ_OK)
    return flushed;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!tls_) return HQ_OK;
  if (outputPendingLocked()) return HQ_E_OUTPUT_FULL;
  *ssl = tls_->release(unread);
  if (!*ssl) return HQ_E_TLS;
  tls_.reset();
  return HQ_OK;
}

}  // namespace hq
