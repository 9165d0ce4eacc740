/*
 * Collects the passwords of a run into HostSecrets, whose destructor overwrites them. The operator
 * and bind passwords share one path that prefers a named file to the environment, and the bind
 * password is then checked against the options.
 */
#include "platform/host/host_secrets.h"

#include <cstdio>

#include "platform/host/secret_source.h"

namespace hq {
namespace {

bool takeSecret(const char* what, const std::string& file, const char* variable, std::u16string* secret) {
  std::string error;
  std::u16string fromEnvironment;
  // The variable is taken even when a file is named, because taking it is what removes it from the
  // environment.
  bool inEnvironment = takeSecretFromEnvironment(variable, &fromEnvironment, &error);
  if (!file.empty()) {
    wipeSecret(fromEnvironment);
    if (readSecretFile(file, secret, &error)) return true;
    std::fprintf(stderr, "srvhatch: the %s file %s %s\n", what, file.c_str(), error.c_str());
    return false;
  }
  // No value and no error means the variable is not set, which succeeds with an empty secret.
  if (!inEnvironment && !error.empty()) {
    std::fprintf(stderr, "srvhatch: the %s in %s %s\n", what, variable, error.c_str());
    return false;
  }
  secret->swap(fromEnvironment);
  return true;
}

}  // namespace

HostSecrets::~HostSecrets() {
  wipeSecret(operatorPassword);
  wipeSecret(bindPassword);
  wipeSecret(metadataPassword);
}

bool takeHostSecrets(const HostOptions& options, HostSecrets* secrets) {
  if (!takeSecret("operator password", options.operatorPasswordFile, kOperatorPasswordVariable,
                  &secrets->operatorPassword) ||
      !takeSecret("bind password", options.ldapBindPasswordFile, kLdapBindPasswordVariable,
                  &secrets->bindPassword))
    return false;
  const std::string& metadataFile = options.metadata.passwordFile;
  if (std::string error; !metadataFile.empty() && !readSecretFile(metadataFile, &secrets->metadataPassword, &error)) {
    std::fprintf(stderr, "srvhatch: the metadata password file %s %s\n", metadataFile.c_str(), error.c_str());
    return false;
  }
  if (options.ldapUrl.empty()) {
    wipeSecret(secrets->bindPassword);
    return true;
  }
  // Both empty is an anonymous bind and both given a named one; a name with an empty password
  // compares true with false and is refused.
  if (secrets->bindPassword.empty() == options.ldapBindName.empty()) return true;
  std::fprintf(stderr, "srvhatch: a directory bind needs both --ldap-bind-name and a bind password\n");
  return false;
}

}  // namespace hq
