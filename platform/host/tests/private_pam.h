// A private PAM configuration for tests: its own password file (crypt(3) hashes made here) and a
// service "pwd" that authenticates from it and lets every account in; never the machine's users'
// passwords. Settings reach the identity service as the named values srvhatch sets.
#pragma once

#include <crypt.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/pam/pam_password.h"

namespace hq::testing {

class PrivatePam {
 public:
  // user -> password
  explicit PrivatePam(const std::map<std::string, std::string>& users) {
    char pattern[] = "/tmp/hq-identity-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    std::string passwd;
    for (const auto& [user, password] : users) passwd += user + ":" + hash(password) + "\n";
    std::ofstream(dir_ / "passwd") << passwd;
    std::ofstream(dir_ / "pwd") << "auth required pam_pwdfile.so nodelay pwdfile=" << (dir_ / "passwd").string()
                                << "\naccount required pam_permit.so\n";
  }
  ~PrivatePam() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  PrivatePam(const PrivatePam&) = delete;
  PrivatePam& operator=(const PrivatePam&) = delete;

  // The kernel options that name this configuration.
  std::vector<std::string> kernelOptions() const {
    return {"RUX.PAMSERVICE=pwd", "RUX.PAMCONFDIR=" + folder()};
  }
  // The folder that holds the service (srvhatch's --pam-confdir, with --pam-service pwd).
  std::string folder() const { return dir_.string(); }

 private:
  static std::string hash(const std::string& password) {
    crypt_data data{};
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt)) return "!";
    const char* hashed = crypt_r(password.c_str(), salt, &data);
    return hashed ? hashed : "!";
  }

  std::filesystem::path dir_;
};

}  // namespace hq::testing
