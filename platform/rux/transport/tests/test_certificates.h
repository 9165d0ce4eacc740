// Throwaway certificates for TLS tests, made with the openssl command in a private folder: two
// certificate authorities, and a server certificate for "localhost" and 127.0.0.1 signed by the
// first; and the server's end of a handshake with them.
#pragma once

#include <openssl/ssl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace hq::testing {

class TestCertificates {
 public:
  TestCertificates() {
    char pattern[] = "/tmp/hq-tls-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    authority("ca");
    authority("other-ca");
    run("printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
        "-out server.csr -subj /CN=localhost && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile san.ext -out server.pem");
  }
  ~TestCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  std::string ca() const { return dir_ + "/ca.pem"; }
  std::string otherCa() const { return dir_ + "/other-ca.pem"; }
  std::string cert() const { return dir_ + "/server.pem"; }
  std::string key() const { return dir_ + "/server.key"; }
  const std::string& dir() const { return dir_; }

 private:
  void authority(const std::string& name) {
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
        name + ".key -out " + name + ".pem -days 2 -subj '/CN=" + name + "'");
  }
  void run(const std::string& commands) {
    std::string line = "cd '" + dir_ + "' && { " + commands + "; } >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("openssl failed: " + commands);
  }

  std::string dir_;
};

// The server's end of a TLS handshake with the server certificate, as a listener has it: the
// established session, or null.
inline SSL* serverHandshake(const TestCertificates& certs, int fd) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_chain_file(context, certs.cert().c_str());
  SSL_CTX_use_PrivateKey_file(context, certs.key().c_str(), SSL_FILETYPE_PEM);
  SSL* ssl = SSL_new(context);
  SSL_CTX_free(context);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) return ssl;
  SSL_free(ssl);
  return nullptr;
}

}  // namespace hq::testing
