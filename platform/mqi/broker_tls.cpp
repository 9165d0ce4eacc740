/*
 * Reads the key repository name out of the connection options and tries it with OpenSSL as a file
 * of certificates, so that an unusable file is refused before a connection is attempted.
 */
#include "platform/mqi/broker_tls.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "platform/mqi/fixed_text.h"

namespace hq::mqi {

std::string keyRepositoryOf(const MQCNO* cno) {
  // The version is tested before SSLConfigPtr is read: below version 4 the pointer does not count,
  // even when the caller set it.
  if (!cno || cno->Version < MQCNO_VERSION_4 || !cno->SSLConfigPtr) return {};
  return fixedText(cno->SSLConfigPtr->KeyRepository);
}

CallOutcome checkKeyRepository(const std::string& caFile) {
  X509_STORE* store = X509_STORE_new();
  // Loading counts the certificates it took: a file without one is refused too.
  bool usable = store && X509_STORE_load_file(store, caFile.c_str()) == 1;
  X509_STORE_free(store);
  // OpenSSL queues errors per thread; one left here by a failed load could be taken for the
  // failure of a later TLS call on the same thread.
  ERR_clear_error();
  if (usable) return {};
  return callFailed(MQRC_KEY_REPOSITORY_ERROR,
                    "the key repository " + caFile + " is no readable PEM file of certificate authorities for TLS");
}

}  // namespace hq::mqi
