// srvhatch on a private configuration: one hatcher on this host (its operator and UUID ports are
// free ports too) and one Bridge server, hqserver, launched for each request that names it. The
// bench's client does not log in, so the server runs under a login of the configuration: the
// bench's own user, as under the other launchers (a root bench lets srvhatch launch as root).
#include <sys/random.h>
#include <unistd.h>

#include "bench/bridge_first_answer/launcher_process.h"
#include "bench/bridge_first_answer/ways.h"
#include "tools/bridge_client/bridge_request_writer.h"

namespace firstanswer {

namespace {

constexpr char16_t kServerName[] = u"bench";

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

std::string ldif(const Programs& programs, uint16_t bridgePort) {
  return "dn: zelHatcherCn=bench,ou=hatchers,dc=example,dc=org\n"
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
         "zelCommand: " + programs.hqserver + " --kind " + kKind + "\n"
         "zelMultiUserObject: zelLoginCn=bench,ou=logins,dc=example,dc=org\n"
         "\n"
         "dn: zelLoginCn=bench,ou=logins,dc=example,dc=org\n"
         "objectClass: zelLogin\n"
         "zelLoginCn: bench\n"
         "zelLoginName: " + userName() + "\n";
}

}  // namespace

bool srvhatchWay(const Programs& programs, Way* way, std::string* error) {
  way->name = "srvhatch";
  way->port = freePort();
  std::string config = programs.folder + "/hatcher.ldif";
  std::string password = programs.folder + "/operator-password";
  if (!writePrivateFile(config, ldif(programs, way->port), error) ||
      !writeOperatorPassword(password, error))
    return false;
  bridgeclient::RequestFields fields;
  fields.serverName = kServerName;
  if (!bridgeclient::writeBridgeRequest(bridgeclient::RequestForm{}, fields, &way->request, error))
    return false;
  way->command = {programs.srvhatch, "--ldif", config, "--log-level", "warn",
                  "--operator-password-file", password};
  if (geteuid() == 0) way->command.push_back("--allow-root-launch");
  return true;
}

}  // namespace firstanswer
