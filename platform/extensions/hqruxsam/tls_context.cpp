/*
 * Builds the OpenSSL server context from the PEM files, setting the protocol limits before the
 * certificate and then the key are loaded. The caller owns the context on success; on failure it
 * is freed here, *context stays untouched and *why carries the reason.
 */
#include "platform/extensions/hqruxsam/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace hq {

namespace {

std::string lastError(const std::string& what) {
  // Takes the oldest queued error and drops the rest, so that a later SSL_get_error on this thread
  // does not see leftovers.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return what + ": " + text;
}

}  // namespace

Status loadTlsContext(const std::string& certFile, const std::string& keyFile, SSL_CTX** context,
                      std::string* why) {
  SSL_CTX* made = SSL_CTX_new(TLS_server_method());
  if (!made) {
    *why = lastError("no TLS context");
    return HQ_E_TLS;
  }
  SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
  SSL_CTX_set_num_tickets(made, 0);
  SSL_CTX_set_options(made, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_use_certificate_chain_file(made, certFile.c_str()) != 1)
    *why = lastError("the certificate " + certFile + " cannot be used");
  else if (SSL_CTX_use_PrivateKey_file(made, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    *why = lastError("the key " + keyFile + " cannot be used");  // a key of another certificate too
  else {
    *context = made;
    return HQ_OK;
  }
  SSL_CTX_free(made);
  return HQ_E_TLS;
}

}  // namespace hq
