// Who the certificate srvhatch serves TLS with is: launched servers are told its issuer, serial
// and subject (the named values SSLCERTISS, SSLCERTSERIAL and SSLCERTSUBJ), by which they know
// the certificate the hatcher's clients see.
#pragma once

#include <string>
#include <string_view>

namespace hq {

struct CertificateNames {
  std::string issuer;   // distinguished names in the RFC 2253 form, UTF-8
  std::string serial;   // upper-case hexadecimal digits
  std::string subject;
};

// The first certificate of a PEM file. False, with *why, when there is none to read.
bool readCertificateNames(const std::string& certFile, CertificateNames* out, std::string* why);
// The same of PEM text: false when it holds no certificate or its names cannot be read.
bool certificateNamesOfPem(std::string_view pem, CertificateNames* out);

}  // namespace hq
