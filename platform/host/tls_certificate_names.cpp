/*
 * Reads the issuer, serial and subject of the first PEM certificate in a file or in memory. Both
 * public readers only wrap their source in a BIO and hand it to one shared routine, which parses
 * and fills the result. That routine tells a missing certificate from unreadable names, so the
 * file reader can word its reason; the text reader turns both into false.
 */
#include "platform/host/tls_certificate_names.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace hq {
namespace {

struct OpenSslFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(BIGNUM* number) const { BN_free(number); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(char* text) const { OPENSSL_free(text); }
};
template <typename T>
using Owned = std::unique_ptr<T, OpenSslFree>;

// Control characters and the separators are escaped; other characters stay UTF-8.
constexpr unsigned long kNameFlags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;

bool nameText(const X509_NAME* name, std::string* out) {
  Owned<BIO> text(BIO_new(BIO_s_mem()));
  // An empty name prints zero characters and still succeeds, so only a negative result is a
  // failure.
  if (!text || X509_NAME_print_ex(text.get(), name, 0, kNameFlags) < 0) return false;
  char* data = nullptr;
  // data points into the BIO's own buffer and has no terminator, so it is copied by length before
  // text is freed.
  long length = BIO_get_mem_data(text.get(), &data);
  out->assign(data ? data : "", length > 0 ? size_t(length) : 0);
  return true;
}

bool serialText(const X509* certificate, std::string* out) {
  Owned<BIGNUM> number(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr));
  if (!number) return false;
  // Digits come in whole bytes: serial 10 becomes "0A" and 2748 becomes "0ABC".
  Owned<char> hex(BN_bn2hex(number.get()));
  if (!hex) return false;
  *out = hex.get();
  return true;
}

enum class NamesRead { kRead, kNoCertificate, kNoNames };

NamesRead namesOf(BIO* pem, CertificateNames* out) {
  // A null BIO, as from a file that cannot be opened, counts as no certificate.
  Owned<X509> certificate(pem ? PEM_read_bio_X509(pem, nullptr, nullptr, nullptr) : nullptr);
  if (!certificate) return NamesRead::kNoCertificate;
  if (!nameText(X509_get_issuer_name(certificate.get()), &out->issuer) ||
      !serialText(certificate.get(), &out->serial) ||
      !nameText(X509_get_subject_name(certificate.get()), &out->subject))
    return NamesRead::kNoNames;
  return NamesRead::kRead;
}

}  // namespace

bool readCertificateNames(const std::string& certFile, CertificateNames* out, std::string* why) {
  Owned<BIO> file(BIO_new_file(certFile.c_str(), "r"));
  switch (namesOf(file.get(), out)) {
    case NamesRead::kRead: return true;
    case NamesRead::kNoCertificate: *why = "the certificate " + certFile + " holds no PEM certificate"; break;
    case NamesRead::kNoNames: *why = "the names of the certificate " + certFile + " cannot be read"; break;
  }
  return false;
}

bool certificateNamesOfPem(std::string_view pem, CertificateNames* out) {
  // The BIO reads the view's bytes in place. The cap keeps the length from turning negative as an
  // int, which OpenSSL would take as a request to use strlen.
  Owned<BIO> text(BIO_new_mem_buf(pem.data(), int(std::min<size_t>(pem.size(), INT32_MAX))));
  return namesOf(text.get(), out) == NamesRead::kRead;
}

}  // namespace hq
