// The names srvhatch tells launched servers of its certificate, read from arbitrary certificates:
// the input is PEM text, or (when its first byte is odd) DER bytes that are wrapped as PEM here so
// that the fuzzer mutates the certificate's structure rather than its base64. Whatever the
// certificate holds, the issuer and subject come out without a control character and the serial
// as hexadecimal digits.
#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_pool.h"
#include "platform/host/tls_certificate_names.h"

using hq::fuzzing::require;

namespace {

std::string asPem(std::string_view der) {
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  if (!out) return {};
  PEM_write_bio(out.get(), "CERTIFICATE", "", reinterpret_cast<const unsigned char*>(der.data()),
                long(der.size()));
  char* data = nullptr;
  long length = BIO_get_mem_data(out.get(), &data);
  return std::string(data ? data : "", length > 0 ? size_t(length) : 0);
}

bool printable(const std::string& name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool hexadecimal(const std::string& serial) {
  std::string_view digits(serial);
  if (digits.starts_with('-')) digits.remove_prefix(1);  // a negative serial, which some issue
  if (digits.empty()) return false;
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string pem = (data[0] & 1) ? asPem(input) : std::string(input);
  hq::CertificateNames names;
  if (!hq::certificateNamesOfPem(pem, &names)) return 0;
  require(printable(names.issuer));
  require(printable(names.subject));
  require(hexadecimal(names.serial));
  return 0;
}
