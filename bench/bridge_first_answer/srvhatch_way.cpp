// srvhatch on a private configuration: one hatcher on this host (its operator and UUID ports are
// free ports too) and one Bridge server, hqserver, launched for each request that names it.
// - srvhatch: the client does not log in, so the server runs under a login of the
//   configuration: the bench's own user, as under the other launchers (a root bench lets
//   srvhatch launch as root).
// - srvhatch-tls-pam: TLS with throwaway certificates, and a login that srvhatch checks through
//   a private PAM service (pam_pwdfile over a password file of the bench's own); the server runs
//   as the client's user: nobody under a root bench (srvhatch then changes users, as for any
//   client of another account), else the bench's own user. Its log is at TRACE, for the
//   breakdown (login_breakdown.h).
#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <exception>

#include "bench/bridge_first_answer/launcher_process.h"
#include "bench/bridge_first_answer/ways.h"
#include "platform/host/tests/private_pam.h"
#include "platform/pam/pam_password.h"
#include "platform/rux/transport/tests/test_certificates.h"
#include "tools/bridge_client/bridge_request_writer.h"

namespace firstanswer {

namespace {

constexpr char16_t kServerName[] = u"bench";
constexpr char kPassword[] = "bench password 7f3e";

// The operator port needs a password: a random one, in a file only the bench reads.
bool writeOperatorPassword(const std::string& path, std::string* error) {
  unsigned char bytes[18];
  if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
    *error = "no random bytes for the operator password";
    return false;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string password;
  for (unsigned char byte : bytes) password += {kDigits[byte >> 4], kDigits[byte & 15]};
  return writePrivateFile(path, password + "\n", error);
}

// Without a login of its own the server runs as the client that logged in.
std::string ldif(const Programs& programs, uint16_t bridgePort, bool runsAsClient) {
  std::string text =
      "dn: zelHatcherCn=bench,ou=hatchers,dc=example,dc=org\n"
      "objectClass: zelHatcher\n"
      "zelHatcherCn: bench\n"
      "zelMachineDNSName: localhost\n"
      "zelLogicalName: WS\n"
      "zelOperatorPort: " + std::to_string(freePort()) + "\n"
      "zelUUIDPort: " + std::to_string(freePort()) + "\n"
      "zelUUIDNode: 0123456789ab\n"
      "\n"
      "dn: zelServerCn=bench,ou=servers,dc=example,dc=org\n"
      "objectClass: zelServer\n"
      "zelServerCn: bench\n"
      "zelMachineDNSName: localhost\n"
      "zelLogicalName: WS\n"
      "zelProtocol: Bridge\n"
      "zelPort: " + std::to_string(bridgePort) + "\n"
      "zelCommand: " + programs.hqserver + " --kind " + kKind + "\n";
  if (runsAsClient) return text;
  return text +
         "zelMultiUserObject: zelLoginCn=bench,ou=logins,dc=example,dc=org\n"
         "\n"
         "dn: zelLoginCn=bench,ou=logins,dc=example,dc=org\n"
         "objectClass: zelLogin\n"
         "zelLoginCn: bench\n"
         "zelLoginName: " + userName() + "\n";
}

// The configuration, the operator password and the command both srvhatch ways start with.
bool configure(const Programs& programs, const char* name, bool runsAsClient, Way* way,
               std::string* error) {
  way->name = name;
  way->port = freePort();
  std::string config = programs.folder + "/" + name + ".ldif";
  std::string password = programs.folder + "/" + name + "-operator-password";
  if (!writePrivateFile(config, ldif(programs, way->port, runsAsClient), error) ||
      !writeOperatorPassword(password, error))
    return false;
  way->command = {programs.srvhatch, "--ldif", config, "--operator-password-file", password};
  return true;
}

std::u16string utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The login's files, kept while srvhatch runs, and whom they let in.
struct LoginFiles {
  explicit LoginFiles(std::string name) : user(std::move(name)), pam({{user, kPassword}}) {}
  std::string user;
  hq::testing::TestCertificates certificates;  // throws when openssl fails
  hq::testing::PrivatePam pam;
};

}  // namespace

bool srvhatchWay(const Programs& programs, Way* way, std::string* error) {
  if (!configure(programs, "srvhatch", false, way, error)) return false;
  way->command.insert(way->command.end(), {"--log-level", "warn"});
  if (geteuid() == 0) way->command.push_back("--allow-root-launch");
  bridgeclient::RequestFields fields;
  fields.serverName = kServerName;
  return bridgeclient::writeBridgeRequest(bridgeclient::RequestForm{}, fields, &way->request, error);
}

bool srvhatchLoginWay(const Programs& programs, Way* way, std::string* error) {
  std::shared_ptr<LoginFiles> files;
  try {
    files = std::make_shared<LoginFiles>(geteuid() == 0 ? "nobody" : userName());
  } catch (const std::exception& failure) {
    *error = std::string("srvhatch-tls-pam: ") + failure.what();
    return false;
  }
  if (!configure(programs, "srvhatch-tls-pam", true, way, error)) return false;
  way->command.insert(way->command.end(),
                      {"--log-level", "trace", "--tls-cert", files->certificates.cert(),
                       "--tls-key", files->certificates.key(), "--pam-service", "pwd",
                       "--pam-confdir", files->pam.folder()});
  way->caFile = files->certificates.ca();
  way->files = files;
  bridgeclient::RequestFields fields;
  fields.serverName = kServerName;
  fields.login = utf16(files->user);
  fields.secret = utf16(kPassword);
  return bridgeclient::writeBridgeRequest(bridgeclient::RequestForm{}, fields, &way->request, error);
}

double timePamCheck(const Way& way) {
  const auto* files = static_cast<const LoginFiles*>(way.files.get());
  if (!files) return -1;
  hq::PamSettings settings;
  settings.service = "pwd";
  settings.confdir = files->pam.folder();
  auto begin = std::chrono::steady_clock::now();
  hq::Status status = hq::pamCheckPassword(settings, files->user, kPassword, nullptr);
  auto elapsed = std::chrono::steady_clock::now() - begin;
  return status == hq::HQ_OK ? std::chrono::duration<double, std::milli>(elapsed).count() : -1;
}

}  // namespace firstanswer
