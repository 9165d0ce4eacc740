// The names srvhatch tells launched servers of its certificate: RFC 2253 issuer and subject
// (separators and control characters escaped, other characters kept as UTF-8) and the serial in
// hexadecimal; a file without a certificate is refused with its name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/host/tls_certificate_names.h"
#include "platform/rux/transport/tests/test_certificates.h"

namespace hq {
namespace {

class CertificateNamesTest : public ::testing::Test {
 protected:
  // A self-signed certificate with this subject (openssl's -subj form) and serial.
  std::string selfSigned(const std::string& subject, const std::string& serial) {
    std::string path = certs_.dir() + "/own.pem";
    std::string line = "cd '" + certs_.dir() + "' && openssl req -x509 -newkey ec -pkeyopt "
                       "ec_paramgen_curve:prime256v1 -nodes -keyout own.key -out own.pem -days 2 "
                       "-utf8 -set_serial " + serial + " -subj '" + subject + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return path;
  }
  hq::testing::TestCertificates certs_;
};

TEST_F(CertificateNamesTest, NamesAndSerialAsLaunchedServersAreTold) {
  struct Case {
    const char* what;
    std::string subject, serial;  // as made
    std::string issuer, subjectText, serialText;  // as read
  } const cases[] = {
      {"plain names", "/CN=hatcher/O=Example", "0x1F", "O=Example,CN=hatcher",
       "O=Example,CN=hatcher", "1F"},
      {"separators escaped, UTF-8 kept", "/CN=a,b;c/O=Z\xc3\xbcrich", "4096",
       "O=Z\xc3\xbcrich,CN=a\\,b\\;c", "O=Z\xc3\xbcrich,CN=a\\,b\\;c", "1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CertificateNames names;
    std::string why;
    ASSERT_TRUE(readCertificateNames(selfSigned(c.subject, c.serial), &names, &why)) << why;
    EXPECT_EQ(names.issuer, c.issuer);
    EXPECT_EQ(names.subject, c.subjectText);
    EXPECT_EQ(names.serial, c.serialText);
  }
  CertificateNames signedOne;
  std::string why;
  ASSERT_TRUE(readCertificateNames(certs_.cert(), &signedOne, &why)) << why;
  EXPECT_EQ(signedOne.issuer, "CN=ca");
  EXPECT_EQ(signedOne.subject, "CN=localhost");
}

TEST_F(CertificateNamesTest, AFileWithoutACertificateIsRefused) {
  for (const std::string& path : {certs_.key(), certs_.dir() + "/nothing.pem"}) {
    CertificateNames names;
    std::string why;
    EXPECT_FALSE(readCertificateNames(path, &names, &why));
    EXPECT_EQ(why, "the certificate " + path + " holds no PEM certificate");
  }
}

}  // namespace
}  // namespace hq
