#include "platform/host/command_line.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <utility>
#include <strings.h>

#include "hq/log_level.h"
#include "runtime/textutil/decimal_in_range.h"

namespace hq {
namespace {

bool parseLevel(const char* text, uint32_t* level) {
  static constexpr struct {
    const char* name;
    uint32_t level;
  } kLevels[] = {{"trace", LOG_TRACE}, {"debug", LOG_DEBUG}, {"info", LOG_INFO},
                 {"warn", LOG_WARN},   {"error", LOG_ERROR}};
  for (const auto& row : kLevels) {
    if (strcasecmp(text, row.name) != 0) continue;
    *level = row.level;
    return true;
  }
  return false;
}

std::string* textOption(const char* arg, HostOptions* options) {
  const struct {
    const char* name;
    std::string* target;
  } kTexts[] = {{"--ldif", &options->ldif},
                {"--ldap", &options->ldapUrl},
                {"--ldap-bind-name", &options->ldapBindName},
                {"--ldap-bind-password-file", &options->ldapBindPasswordFile},
                {"--operator-password-file", &options->operatorPasswordFile},
                {"--name", &options->name},
                {"--log-file", &options->logFile},
                {"--port-connections", &options->portConnections},
                {"--send-timeout", &options->sendTimeout},
                {"--first-message-timeout", &options->firstMessageTimeout},
                {"--connect-back-connections", &options->connectBackConnections},
                {"--call-memory-limit", &options->callMemoryLimit},
                {"--tls-cert", &options->tlsCert},
                {"--tls-key", &options->tlsKey},
                {"--peer-ca", &options->peerCa},
                {"--operator-login-grace", &options->operatorLoginGrace},
                {"--operator-login-waiting", &options->operatorLoginWaiting},
                {"--pam-service", &options->pamService},
                {"--pam-confdir", &options->pamConfdir},
                {"--rux-socket", &options->ruxSocket},
                {"--grid-settings", &options->gridSettings},
                {"--metadata", &options->metadata.address},
                {"--metadata-ca", &options->metadata.caFile},
                {"--metadata-user", &options->metadata.user},
                {"--metadata-password-file", &options->metadata.passwordFile},
                {"--metadata-repository", &options->metadata.repository}};
  for (const auto& row : kTexts)
    if (std::strcmp(arg, row.name) == 0) return row.target;
  return nullptr;
}

// A decimal number from 1 to 4294967295.
bool isCount(const std::string& text) {
  uint64_t value = 0;
  return hqDecimalInRange(text, 10, 1, UINT32_MAX, &value);
}

// The operator port's login limits and the calls' memory: counts within their bounds.
bool boundedCountsValid(const char* program, const HostOptions& options) {
  const struct {
    const std::string& text;
    const char* name;
    uint64_t most;
  } kLimits[] = {{options.operatorLoginGrace, "--operator-login-grace", 24 * 60 * 60},
                 {options.operatorLoginWaiting, "--operator-login-waiting", 65536},
                 {options.callMemoryLimit, "--call-memory-limit", 1024 * 1024}};
  for (const auto& limit : kLimits) {
    if (limit.text.empty() || (isCount(limit.text) && std::stoull(limit.text) <= limit.most)) continue;
    std::fprintf(stderr, "%s: %s takes a number from 1 to %llu\n", program, limit.name,
                 static_cast<unsigned long long>(limit.most));
    return false;
  }
  return true;
}

// Host names: letters, digits, '-' and '.', at most 255 characters, each name once (any case).
bool hostNamesValid(const char* program, const HostOptions& options) {
  for (size_t i = 0; i < options.hostNames.size(); ++i) {
    const std::string& name = options.hostNames[i];
    bool repeated = false;
    for (size_t j = 0; j < i; ++j) repeated = repeated || strcasecmp(name.c_str(), options.hostNames[j].c_str()) == 0;
    if (repeated) {
      std::fprintf(stderr, "%s: --host-name %s is given twice\n", program, name.c_str());
      return false;
    }
    const char* kHostCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.";
    if (name.size() <= 255 && name.find_first_not_of(kHostCharacters) == std::string::npos) continue;
    std::fprintf(stderr, "%s: --host-name takes a host name (letters, digits, '-' and '.'), not %s\n", program,
                 name.c_str());
    return false;
  }
  return true;
}

// Listen addresses: numeric IPv4 or IPv6 addresses, each once: a name could stand for several
// addresses, or for none of this host's.
bool listenAddressesValid(const char* program, const HostOptions& options) {
  for (size_t i = 0; i < options.listenAddresses.size(); ++i) {
    const std::string& address = options.listenAddresses[i];
    unsigned char bytes[sizeof(in6_addr)];
    if (inet_pton(AF_INET, address.c_str(), bytes) != 1 && inet_pton(AF_INET6, address.c_str(), bytes) != 1) {
      std::fprintf(stderr, "%s: --listen-address takes a numeric IPv4 or IPv6 address, not %s\n", program,
                   address.c_str());
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (options.listenAddresses[j] != address) continue;
      std::fprintf(stderr, "%s: --listen-address %s is given twice\n", program, address.c_str());
      return false;
    }
  }
  return true;
}

bool metadataOptionsValid(const char* program, const HostOptions& options) {
  std::string why;
  if (!rux::checkMetadataOptions(options.metadata, &why))
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  else if (!options.metadata.address.empty() && (options.ldifGiven || !options.ldapUrl.empty()))
    std::fprintf(stderr, "%s: --metadata, --ldif and --ldap name different configurations; give one\n",
                 program);
  else
    return true;
  return false;
}

}  // namespace

bool hostOptionsConsistent(const char* program, const HostOptions& options) {
  if (!boundedCountsValid(program, options) || !metadataOptionsValid(program, options) ||
      !hostNamesValid(program, options) || !listenAddressesValid(program, options))
    return false;
  for (const auto& [text, name] : {std::pair{&options.sendTimeout, "--send-timeout"},
                                   std::pair{&options.firstMessageTimeout, "--first-message-timeout"}}) {
    if (text->empty() || (isCount(*text) && std::stoull(*text) <= 24 * 60 * 60)) continue;
    std::fprintf(stderr, "%s: %s takes a number of seconds from 1 to 86400\n", program, name);
    return false;
  }
  for (const auto& [text, name] : {std::pair{&options.portConnections, "--port-connections"},
                                   std::pair{&options.connectBackConnections, "--connect-back-connections"}}) {
    if (text->empty() || isCount(*text)) continue;
    std::fprintf(stderr, "%s: %s takes a number from 1 to 4294967295\n", program, name);
    return false;
  }
  if (options.pamService.find('/') != std::string::npos) {
    std::fprintf(stderr, "%s: --pam-service takes a service name, not a path\n", program);
    return false;
  }
  if (options.tlsCert.empty() != options.tlsKey.empty()) {
    std::fprintf(stderr, "%s: --tls-cert and --tls-key go together\n", program);
    return false;
  }
  if (options.ldifGiven && !options.ldapUrl.empty()) {
    std::fprintf(stderr, "%s: --ldif and --ldap name two configurations; give one\n", program);
    return false;
  }
  if (options.ldapUrl.empty() && (!options.ldapBindName.empty() || !options.ldapBindPasswordFile.empty())) {
    std::fprintf(stderr, "%s: the --ldap-bind options go with --ldap\n", program);
    return false;
  }
  return true;
}

void printUsage(std::FILE* out) {
  std::fprintf(
      out,
      "usage: srvhatch [--ldif FILE | --ldap URL [--ldap-bind-name DN]\n"
      "                [--ldap-bind-password-file FILE] | --metadata ADDRESS\n"
      "                --metadata-repository NAME [--metadata-ca FILE --metadata-user NAME\n"
      "                --metadata-password-file FILE]] [--operator-password-file FILE]\n"
      "                [--name NAME] [--log-level LEVEL] [--log-file FILE]\n"
      "                [--port-connections N] [--send-timeout SECONDS]\n"
      "                [--first-message-timeout SECONDS] [--connect-back-connections N]\n"
      "                [--call-memory-limit MIB]\n"
      "                [--tls-cert FILE --tls-key FILE] [--peer-ca FILE]\n"
      "                [--allow-root-launch] [--access-security]\n"
      "                [--operator-login-grace SECONDS] [--operator-login-waiting N]\n"
      "                [--rux-socket PATH] [--pam-service NAME] [--pam-confdir DIR]\n"
      "                [--grid-settings FILE] [--host-name NAME]...\n"
      "                [--listen-address ADDRESS]... [--help]\n"
      "  --ldif FILE        configuration file (default examples/hatcher.ldif)\n"
      "  --ldap URL         read the configuration from a directory instead, e.g.\n"
      "                     ldaps://ldap.example.org/dc=example,dc=org; the URL extension\n"
      "                     !StartTLS (ldap://host/base?\?\?\?!StartTLS) asks for StartTLS. Without\n"
      "                     either, the bind password crosses the network in clear.\n"
      "  --ldap-bind-name DN\n"
      "                     bind to the directory as DN (default: anonymous); the password is\n"
      "                     the first line of --ldap-bind-password-file FILE, else the value of\n"
      "                     the environment variable %s\n"
      "  --metadata ADDRESS read the configuration from a metadata server instead: unix:PATH\n"
      "                     (its local socket; the caller is srvhatch's user) or rux://HOST:PORT\n"
      "                     (TLS; the caller logs in as --metadata-user with the password on the\n"
      "                     first line of --metadata-password-file FILE, and the server's\n"
      "                     certificate must come from --metadata-ca FILE, PEM)\n"
      "  --metadata-repository NAME\n"
      "                     the repository of the metadata server that holds the configuration\n"
      "  --operator-password-file FILE\n"
      "                     the default operator password: the first line of FILE. It serves the\n"
      "                     operator port (zelOperatorPort) of a configuration that gives no\n"
      "                     zelOperatorPassword; without one, such a configuration does not start.\n"
      "                     Without this option the password is taken from the environment\n"
      "                     variable %s.\n"
      "  --name NAME        the hatcher's own definition (default: the one for this host)\n"
      "  --log-level LEVEL  trace, debug, info (default), warn or error\n"
      "  --log-file FILE    append the log to FILE instead of standard error\n"
      "  --port-connections N\n"
      "                     the most connections one port holds at once; a client beyond them\n"
      "                     is closed as soon as it is accepted (default: three quarters of\n"
      "                     the open-file limit, which srvhatch raises to the hard limit)\n"
      "  --send-timeout SECONDS\n"
      "                     a client that takes none of the answer waiting for it for this long\n"
      "                     is disconnected (default 30)\n"
      "  --first-message-timeout SECONDS\n"
      "                     a client that has not sent its first whole message (its request,\n"
      "                     hello or line) this long after it connected is disconnected\n"
      "                     (default 30; at most 5 on a Connect Back port)\n"
      "  --connect-back-connections N\n"
      "                     the most connections a Connect Back port holds at once (default\n"
      "                     512); when it is full, the oldest one whose server has not said\n"
      "                     which launch it is makes room for a new one\n"
      "  --call-memory-limit MIB\n"
      "                     the memory the remote calls read and not yet answered may hold, for\n"
      "                     the whole process (default 256); one connection holds a quarter of\n"
      "                     it at most, never above 64. A call beyond either is refused.\n"
      "  --tls-cert FILE --tls-key FILE\n"
      "                     serve TLS with this certificate chain and private key (PEM, read\n"
      "                     once at start; a key that every user may read is refused): a client\n"
      "                     that opens with a TLS handshake is served encrypted on any port,\n"
      "                     and ports marked for TLS take encrypted clients only\n"
      "  --peer-ca FILE     the certificates (PEM) that a load-balancing peer's TLS certificate\n"
      "                     must come from. Binds to peers that log in (or ask for encryption)\n"
      "                     cross TLS only, checked against FILE and the peer's host name;\n"
      "                     without it they are refused.\n"
      "  --operator-login-grace SECONDS\n"
      "                     an operator conversation gives its password within SECONDS or is\n"
      "                     ended (default 60)\n"
      "  --operator-login-waiting N\n"
      "                     at most N operator conversations wait for their password at once,\n"
      "                     half of them from one address; more are refused (default 32).\n"
      "                     After a wrong password the next one from the same address is judged\n"
      "                     only after a delay that doubles with each try (from 0.25 s to 8 s).\n"
      "  --rux-socket PATH  serve remote calls on a local socket at PATH too (mode 0600: only\n"
      "                     srvhatch's user connects, and the caller is the connecting user).\n"
      "                     A stale socket is replaced; any other file there stops the start.\n"
      "  --pam-service NAME the PAM service that checks the passwords of remote callers\n"
      "                     (default srvhatch; examples/pam.d/srvhatch is a sample)\n"
      "  --pam-confdir DIR  read the PAM service from DIR instead of /etc/pam.d\n"
      "  --allow-root-launch\n"
      "                     let launched servers run as root (uid 0). Without it a root srvhatch\n"
      "                     refuses to launch a server under its own identity or a root account;\n"
      "                     a srvhatch that is not root launches servers under its own user only.\n"
      "  --grid-settings FILE\n"
      "                     the grid settings file (docs/grid.md) of servers launched as Slurm\n"
      "                     jobs (default: $HQ_GRID_SETTINGS, else /etc/srvhatch/grid.conf)\n"
      "  --access-security  server access security: a launched server is listed for and handed\n"
      "                     out to its process owner, an administrator or a user the access file\n"
      "                     grants administer on it; defined servers are listed for administrators\n"
      "                     and read-metadata grants, clusters for administrators; a server with a\n"
      "                     login is launched as that login only when its password logs on.\n"
      "  --host-name NAME   a name this Server Hatcher answers to as a host, the first the\n"
      "                     primary one (repeatable; default: the machine's host name). Hatchers\n"
      "                     on one machine with names of their own are different machines to\n"
      "                     their load-balancing peers.\n"
      "  --listen-address ADDRESS\n"
      "                     listen on every port at this numeric IPv4 or IPv6 address only\n"
      "                     (repeatable: each port at each address; default: every address of\n"
      "                     the host). 127.0.0.1 keeps the clear-text operator port, and every\n"
      "                     other, to this machine.\n"
      "  --help             this text\n"
      "Passwords are never taken from the command line, where every user of the machine can read\n"
      "them, and never logged. A password file must be a regular file of the user srvhatch runs\n"
      "as that group and others may neither read nor write (chmod 600). The environment variables\n"
      "are removed once read, so that no launched server inherits them.\n"
      "SIGTERM or SIGINT stops the Server Hatcher; SIGHUP opens the --log-file again (after a log\n"
      "rotation renamed it). Modules are loaded from $HQ_MODULE_DIR, else from lib/ beside this\n"
      "program's bin/.\n",
      kLdapBindPasswordVariable, kOperatorPasswordVariable);
}

int parseHostOption(const char* program, int argc, char** argv, int at, HostOptions* options) {
  const char* arg = argv[at];
  const char* value = at + 1 < argc ? argv[at + 1] : nullptr;
  const struct {
    const char* name;
    bool* target;
  } kFlags[] = {{"--help", &options->help},
                {"--allow-root-launch", &options->allowRootLaunch},
                {"--access-security", &options->accessSecurity}};
  for (const auto& flag : kFlags) {
    if (std::strcmp(arg, flag.name) != 0) continue;
    *flag.target = true;
    return 1;
  }
  std::string* target = textOption(arg, options);
  bool isLevel = std::strcmp(arg, "--log-level") == 0;
  std::vector<std::string>* list = std::strcmp(arg, "--host-name") == 0        ? &options->hostNames
                                   : std::strcmp(arg, "--listen-address") == 0 ? &options->listenAddresses
                                                                                : nullptr;
  if (!target && !isLevel && !list) return 0;
  if (!value || !*value) {
    std::fprintf(stderr, "%s: unknown option or missing value: %s\n", program, arg);
    return -1;
  }
  if (list) {
    list->push_back(value);
  } else if (target) {
    *target = value;
    options->ldifGiven |= target == &options->ldif;
  } else if (!parseLevel(value, &options->logLevel)) {
    std::fprintf(stderr, "%s: unknown log level %s\n", program, value);
    return -1;
  }
  return 2;
}

bool parseCommandLine(int argc, char** argv, HostOptions* options) {
  for (int i = 1; i < argc;) {
    int used = parseHostOption("srvhatch", argc, argv, i, options);
    if (used == 0) std::fprintf(stderr, "srvhatch: unknown option or missing value: %s\n", argv[i]);
    if (used <= 0) return false;
    i += used;
  }
  return options->help || hostOptionsConsistent("srvhatch", *options);
}

}  // namespace hq
