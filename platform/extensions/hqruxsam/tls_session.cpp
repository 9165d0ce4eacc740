/*
 * Runs the server side of TLS over two memory BIOs instead of a socket. feed() puts received bytes
 * into the input BIO, and advance() then moves the handshake on or decrypts into plain_, from
 * which readPlain() takes. Whatever OpenSSL produces gathers in the output BIO until takeOutput()
 * fetches it, so the caller has to collect output after feeding. A failure sets failed_, after
 * which feed() and seal() refuse to go on.
 */
#include "platform/extensions/hqruxsam/tls_session.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <climits>
#include <cstring>

namespace hq {

namespace {

// Decrypted bytes are taken from OpenSSL in pieces of at most one record.
constexpr size_t kRecordSize = 16 * 1024;

}  // namespace

std::unique_ptr<TlsSession> TlsSession::create(SSL_CTX* context) {
  SSL* ssl = SSL_new(context);
  if (!ssl) return nullptr;
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // Until SSL_set_bio() the BIOs belong to this function, so each is freed by hand; afterwards
  // SSL_free() frees them with the session.
  if (!in || !out) {
    BIO_free(in);
    BIO_free(out);
    SSL_free(ssl);
    return nullptr;
  }
  // An empty input is "try again later", not the end of the stream.
  BIO_set_mem_eof_return(in, -1);
  SSL_set_bio(ssl, in, out);
  SSL_set_accept_state(ssl);
  return std::unique_ptr<TlsSession>(new TlsSession(ssl));
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

// Keeps the first queued OpenSSL error as the reason, or the fallback when none is queued.
Status TlsSession::fail(const char* fallback) {
  failed_ = true;
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    why_ = fallback;
  } else {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    why_ = text;
  }
  return HQ_E_TLS;
}

Status TlsSession::feed(const uint8_t* bytes, size_t count) {
  if (failed_) return HQ_E_TLS;
  while (count > 0) {
    int part = count > INT_MAX ? INT_MAX : int(count);
    int written = BIO_write(SSL_get_rbio(ssl_), bytes, part);
    if (written <= 0) return fail("the input could not be buffered");
    bytes += written;
    count -= size_t(written);
  }
  return advance();
}

Status TlsSession::advance() {
  if (!established_) {
    int result = SSL_do_handshake(ssl_);
    if (result != 1) {
      int error = SSL_get_error(ssl_, result);
      // The client's message is still incomplete: not an error, the next feed() resumes here.
      if (error == SSL_ERROR_WANT_READ) return HQ_OK;
      return fail("the handshake failed");
    }
    established_ = true;
  }
  // Everything that can be decrypted now is, so that what waits is known without the socket.
  if (plainTaken_ == plain_.size()) {
    plain_.clear();
    plainTaken_ = 0;
  }
  while (!peerClosed_) {
    size_t have = plain_.size();
    // Grows by a full record, then shrinks to what arrived: with 100 bytes held and 20 read, the
    // size goes 100, 16484, 120.
    plain_.resize(have + kRecordSize);
    int got = SSL_read(ssl_, plain_.data() + have, int(kRecordSize));
    plain_.resize(have + (got > 0 ? size_t(got) : 0));
    if (got > 0) continue;
    int error = SSL_get_error(ssl_, got);
    if (error == SSL_ERROR_WANT_READ) return HQ_OK;
    if (error == SSL_ERROR_ZERO_RETURN) {
      peerClosed_ = true;
      return HQ_OK;
    }
    return fail("a record could not be read");
  }
  return HQ_OK;
}

void TlsSession::takeOutput(std::vector<uint8_t>* out) {
  BIO* wbio = SSL_get_wbio(ssl_);
  size_t pending = BIO_ctrl_pending(wbio);
  if (pending == 0) return;
  size_t have = out->size();
  out->resize(have + pending);
  int got = BIO_read(wbio, out->data() + have, int(pending));
  out->resize(have + (got > 0 ? size_t(got) : 0));
}

size_t TlsSession::readPlain(uint8_t* dest, size_t size) {
  size_t part = plain_.size() - plainTaken_;
  if (part > size) part = size;
  if (part == 0) return 0;
  std::memcpy(dest, plain_.data() + plainTaken_, part);
  plainTaken_ += part;
  return part;
}

Status TlsSession::seal(const uint8_t* bytes, size_t count, std::vector<uint8_t>* out) {
  if (failed_ || !established_) return HQ_E_CLOSED;
  while (count > 0) {
    int part = count > INT_MAX ? INT_MAX : int(count);
    int sent = SSL_write(ssl_, bytes, part);  // a memory output takes everything
    if (sent <= 0) return fail("a record could not be written");
    bytes += sent;
    count -= size_t(sent);
  }
  // Fetches all pending output, so anything queued before these records goes out ahead of them.
  takeOutput(out);
  return HQ_OK;
}

void TlsSession::closeNotify(std::vector<uint8_t>* out) {
  if (failed_ || !established_) return;
  SSL_shutdown(ssl_);
  // Errors left by the shutdown would otherwise confuse the next SSL_get_error on this thread.
  ERR_clear_error();
  takeOutput(out);
}

// On success the caller owns the SSL and ssl_ is null, so the session must not feed or seal again;
// the destructor then frees nothing. On null the session keeps everything.
SSL* TlsSession::release(std::vector<uint8_t>* unread) {
  if (failed_ || !established_ || BIO_ctrl_pending(SSL_get_rbio(ssl_)) != 0 ||
      BIO_ctrl_pending(SSL_get_wbio(ssl_)) != 0)
    return nullptr;
  unread->insert(unread->end(), plain_.begin() + long(plainTaken_), plain_.end());
  plain_.clear();
  plainTaken_ = 0;
  SSL* ssl = ssl_;
  ssl_ = nullptr;
  return ssl;
}

}  // namespace hq
