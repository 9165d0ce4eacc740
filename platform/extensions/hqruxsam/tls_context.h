// The certificate and key the listener serves TLS with, loaded once when the service is made.
#pragma once

#include <string>

#include "hq/status.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace hq {

// A server context for the certificate chain and key (PEM files): TLS 1.2 and later, no session
// tickets (sessions are not resumed). HQ_E_TLS with the reason in *why when a file cannot be used
// or the key is not the certificate's.
Status loadTlsContext(const std::string& certFile, const std::string& keyFile, SSL_CTX** context,
                      std::string* why);

}  // namespace hq
