// A private OpenLDAP server for tests: its own configuration, databases, passwords and TLS
// certificate under a temporary folder, loaded offline with slapadd, listening for ldap (with
// StartTLS) and ldaps on loopback ports chosen at run time, and stopped (and its folder removed)
// when the object goes, whatever the tests did.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hq::testing {

class SlapdServer {
 public:
  // One database: its suffix and the LDIF files loaded into it, in order.
  struct Database {
    std::string suffix;
    std::vector<std::string> ldifFiles;
  };

  SlapdServer() = default;
  SlapdServer(const SlapdServer&) = delete;
  SlapdServer& operator=(const SlapdServer&) = delete;
  ~SlapdServer();

  // Writes the configuration, loads the databases and starts slapd; false with a reason.
  bool start(const std::vector<Database>& databases, std::string* error);
  // Stops slapd; the folder stays until the object goes.
  void stop();

  uint16_t port() const { return port_; }
  std::string url() const;
  std::string ldapsUrl() const;
  // The self-signed certificate the server presents: the one a client must trust.
  std::string certificateFile() const { return dir_ + "/cert.pem"; }
  // Entries one search returns to the reader at most (anonymous searches have no limit).
  static constexpr int kReaderSizeLimit = 20;
  // The identity allowed to read the password attributes, and its per-run password.
  const std::string& readerDn() const { return readerDn_; }
  const std::string& readerPassword() const { return readerPassword_; }

 private:
  bool makeCertificate(std::string* error);
  bool writeConfig(const std::vector<Database>& databases, std::string* error);
  bool load(const Database& database, std::string* error);
  bool launch(std::string* error);

  std::string dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  uint16_t tlsPort_ = 0;
  std::string readerDn_;
  std::string readerPassword_;
};

}  // namespace hq::testing
