/*
 * Turns srvhatch's arguments into a filled HostOptions, or into the status the program ends with
 * at once. hostOptionRows ties options to the fields they fill, the shared reader cli::parse
 * stores through those ties, and hostOptionsError then judges the result, because limits and
 * pairings can be checked only when the whole line has been read. The checks keep no state: they
 * take the options read-only and return an empty string or a sentence for the user, and the first
 * sentence ends the checking. Counts and seconds stay text throughout, an empty text meaning that
 * the option was not given.
 */
#include "platform/host/command_line.h"

#include <cstring>
#include <utility>
#include <strings.h>

#include "hq/log_level.h"
#include "platform/host/listen_addresses.h"
#include "runtime/cli/command_line.h"
#include "runtime/textutil/decimal_in_range.h"

namespace hq {
namespace {

// Letter case does not matter, so WARN and warn give the same level. For an unknown word *level
// stays untouched and the result is false; the wording of the error is left to the caller. The
// help text lists these names by hand, so a new row needs a word there too.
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

// The options that take a text, and where each lands (--ldif, which is also marked as given,
// apart).
std::vector<std::pair<const char*, std::string*>> textOptions(HostOptions* options) {
  // The rows point straight into *options, so that object must stay in place until parsing is
  // over; a copy made in between would not receive the values. Numeric options are stored as text
  // as well, which lets an empty string stand for "use the default" and leaves range checks to
  // hostOptionsError. A new text option needs its field, a row here, its lines in srvhatchUsage
  // and, if it has bounds or partners, a check.
  return {{"ldap", &options->ldapUrl},
          {"ldap-bind-name", &options->ldapBindName},
          {"ldap-bind-password-file", &options->ldapBindPasswordFile},
          {"operator-password-file", &options->operatorPasswordFile},
          {"name", &options->name},
          {"update-host-name", &options->hostNameUpdate},
          {"log-file", &options->logFile},
          {"port-connections", &options->portConnections},
          {"send-timeout", &options->sendTimeout},
          {"first-message-timeout", &options->firstMessageTimeout},
          {"connect-back-connections", &options->connectBackConnections},
          {"call-memory-limit", &options->callMemoryLimit},
          {"tls-cert", &options->tlsCert},
          {"tls-key", &options->tlsKey},
          {"server-tls-cert", &options->serverTlsCert},
          {"server-tls-key", &options->serverTlsKey},
          {"peer-ca", &options->peerCa},
          {"operator-login-grace", &options->operatorLoginGrace},
          {"operator-login-waiting", &options->operatorLoginWaiting},
          {"pam-service", &options->pamService},
          {"pam-confdir", &options->pamConfdir},
          {"rux-socket", &options->ruxSocket},
          {"grid-settings", &options->gridSettings},
          {"metadata", &options->metadata.address},
          {"metadata-ca", &options->metadata.caFile},
          {"metadata-user", &options->metadata.user},
          {"metadata-password-file", &options->metadata.passwordFile},
          {"metadata-repository", &options->metadata.repository}};
}

// A decimal number from 1 to 4294967295.
bool isCount(const std::string& text) {
  // Only the verdict is used; the parsed value is dropped. Callers that compare against a smaller
  // limit convert the text again with std::stoull, which cannot overflow once this has returned
  // true.
  uint64_t value = 0;
  return hqDecimalInRange(text, 10, 1, UINT32_MAX, &value);
}

// The operator port's login limits and the calls' memory: counts within their bounds.
std::string boundedCountsError(const HostOptions& options) {
  // The rows hold references to the option texts, not copies, and serve only while options lives,
  // which is the length of this call. The bound in a row is also the number printed in its
  // message, so the two cannot drift apart. The largest values are 86400 seconds (a day), 65536
  // waiting conversations and 1048576 MiB.
  const struct {
    const std::string& text;
    const char* name;
    uint64_t most;
  } kLimits[] = {{options.operatorLoginGrace, "--operator-login-grace", 24 * 60 * 60},
                 {options.operatorLoginWaiting, "--operator-login-waiting", 65536},
                 {options.callMemoryLimit, "--call-memory-limit", 1024 * 1024}};
  for (const auto& limit : kLimits) {
    // An empty text passes as not given. The order inside the parentheses matters: std::stoull
    // throws on text that is no number, so isCount has to come first. For
    // --operator-login-waiting, 70000 is a valid count but above 65536, so it is refused with
    // "takes a number from 1 to 65536"; 0 already fails isCount.
    if (limit.text.empty() || (isCount(limit.text) && std::stoull(limit.text) <= limit.most)) continue;
    return std::string(limit.name) + " takes a number from 1 to " + std::to_string(limit.most);
  }
  return "";
}

// Host names: letters, digits, '-' and '.', at most 255 characters, each name once (any case).
std::string hostNamesError(const HostOptions& options) {
  for (size_t i = 0; i < options.hostNames.size(); ++i) {
    const std::string& name = options.hostNames[i];
    // Each name is compared with the ones before it, so the second of two equal names is the one
    // reported: Alpha followed by alpha gives "--host-name alpha is given twice". Order in the
    // list is kept because the first name is the primary one.
    for (size_t j = 0; j < i; ++j)
      if (strcasecmp(name.c_str(), options.hostNames[j].c_str()) == 0) return "--host-name " + name + " is given twice";
    const char* kHostCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.";
    // Both conditions must hold to go on to the next name. A name such as my_host is refused for
    // its underscore, and one of 256 characters for its length, with the same message.
    if (name.size() <= 255 && name.find_first_not_of(kHostCharacters) == std::string::npos) continue;
    return "--host-name takes a host name (letters, digits, '-' and '.'), not " + name;
  }
  return "";
}

// Gives the address check the signature that the list in hostOptionsError needs; the problem text
// is handed on unchanged, empty when there is none.
std::string listenAddressesError(const HostOptions& options) {
  return listenAddressesProblem(options.listenAddresses);
}

// Judges the metadata options among themselves first and passes on the reason found there. Only
// then does it look at the other two configuration sources.
std::string metadataOptionsError(const HostOptions& options) {
  std::string why;
  if (!rux::checkMetadataOptions(options.metadata, &why)) return why;
  // Tests ldifGiven and not the ldif path, because that path starts with a default and is filled
  // even when the user named no file. Since this check runs before pairingError, a line with
  // --metadata, --ldif and --ldap together gets this message and not the one about two
  // configurations.
  if (!options.metadata.address.empty() && (options.ldifGiven || !options.ldapUrl.empty()))
    return "--metadata, --ldif and --ldap name different configurations; give one";
  return "";
}

// Checks the two timeouts against a day and the two connection counts against the 32-bit range,
// then leaves the options with bounds of their own to boundedCountsError, whose answer becomes the
// result.
std::string limitsError(const HostOptions& options) {
  // The pairs hold pointers, so the texts are not copied. Class template deduction turns both
  // names into const char*, which gives the pairs one type despite the different lengths of the
  // literals; the braced list would not compile otherwise.
  for (const auto& [text, name] : {std::pair{&options.sendTimeout, "--send-timeout"},
                                   std::pair{&options.firstMessageTimeout, "--first-message-timeout"}}) {
    // 86400 passes and 86401 is refused, although both are valid counts. isCount stands before
    // std::stoull for the same reason as in boundedCountsError: text like "30s" must end in the
    // message below, not in an exception.
    if (text->empty() || (isCount(*text) && std::stoull(*text) <= 24 * 60 * 60)) continue;
    return std::string(name) + " takes a number of seconds from 1 to 86400";
  }
  for (const auto& [text, name] : {std::pair{&options.portConnections, "--port-connections"},
                                   std::pair{&options.connectBackConnections, "--connect-back-connections"}}) {
    // The whole range of isCount is allowed here, so no second conversion is needed.
    if (text->empty() || isCount(*text)) continue;
    return std::string(name) + " takes a number from 1 to 4294967295";
  }
  return boundedCountsError(options);
}

// Holds the rules about options that need or exclude each other. They are tried in order and the
// first one broken is reported, and a later rule may rely on the earlier ones.
std::string pairingError(const HostOptions& options) {
  if (options.pamService.find('/') != std::string::npos) return "--pam-service takes a service name, not a path";
  // The two sides differ exactly when one of the pair is given without the other; both or neither
  // is accepted.
  if (options.tlsCert.empty() != options.tlsKey.empty()) return "--tls-cert and --tls-key go together";
  if (options.serverTlsCert.empty() != options.serverTlsKey.empty())
    return "--server-tls-cert and --server-tls-key go together";
  // Looking at the certificate alone is enough, because the rules above have already made sure
  // that each certificate comes with its key. The reverse is allowed: --tls-cert without
  // --server-tls-cert passes.
  if (!options.serverTlsCert.empty() && options.tlsCert.empty())
    return "--server-tls-cert needs --tls-cert: launched servers serve TLS only to the clients of a "
           "hatcher that does";
  if (options.ldifGiven && !options.ldapUrl.empty()) return "--ldif and --ldap name two configurations; give one";
  // Holds whatever other source is chosen: --metadata with --ldap-bind-name but no --ldap is
  // refused here too, so a bind name is not silently ignored.
  if (options.ldapUrl.empty() && (!options.ldapBindName.empty() || !options.ldapBindPasswordFile.empty()))
    return "the --ldap-bind options go with --ldap";
  return "";
}

}  // namespace

// Returns the first error only, so a line with a bad timeout and a missing TLS key names the
// timeout, and the key shows up on the next try. The order decides which message the user sees. A
// new check joins the list if it has the same signature, with an empty string for success. Nothing
// in *options is changed, so it can be called again.
std::string hostOptionsError(const HostOptions& options) {
  for (auto check : {limitsError, metadataOptionsError, hostNamesError, listenAddressesError, pairingError})
    if (std::string error = check(options); !error.empty()) return error;
  return "";
}

const char* srvhatchUsage() {
  static const std::string text =
      std::string(
      "usage: srvhatch [--ldif FILE | --ldap URL [--ldap-bind-name DN]\n"
      "                [--ldap-bind-password-file FILE] | --metadata ADDRESS\n"
      "                --metadata-repository NAME [--metadata-ca FILE --metadata-user NAME\n"
      "                --metadata-password-file FILE]] [--operator-password-file FILE]\n"
      "                [--name NAME [--update-host-name LOGICAL[/SERVER]]]\n"
      "                [--log-level LEVEL] [--log-file FILE]\n"
      "                [--port-connections N] [--send-timeout SECONDS]\n"
      "                [--first-message-timeout SECONDS] [--connect-back-connections N]\n"
      "                [--call-memory-limit MIB]\n"
      "                [--tls-cert FILE --tls-key FILE] [--peer-ca FILE]\n"
      "                [--server-tls-cert FILE --server-tls-key FILE]\n"
      "                [--allow-root-launch] [--access-security] [--encrypt-fips]\n"
      "                [--operator-login-grace SECONDS] [--operator-login-waiting N]\n"
      "                [--rux-socket PATH] [--pam-service NAME] [--pam-confdir DIR]\n"
      "                [--grid-settings FILE] [--host-name NAME]...\n"
      "                [--listen-address ADDRESS]...\n"
      "       srvhatch -h | --help | --version\n"
      "  --ldif FILE        configuration file (default examples/hatcher.ldif)\n"
      "  --ldap URL         read the configuration from a directory instead, e.g.\n"
      "                     ldaps://ldap.example.org/dc=example,dc=org; the URL extension\n"
      "                     !StartTLS (ldap://host/base?\?\?\?!StartTLS) asks for StartTLS. Without\n"
      "                     either, the bind password crosses the network in clear.\n"
      "  --ldap-bind-name DN\n"
      "                     bind to the directory as DN (default: anonymous); the password is\n"
      "                     the first line of --ldap-bind-password-file FILE, else the value of\n"
      "                     the environment variable ") +
      kLdapBindPasswordVariable +
      std::string(
          "\n"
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
      "                     variable ") +
      kOperatorPasswordVariable +
      std::string(
          ".\n"
      "  --name NAME        the hatcher's own definition (default: the one for this host)\n"
      "  --update-host-name LOGICAL[/SERVER]\n"
      "                     at the start, record this host (the first --host-name) as the host\n"
      "                     of hatcher NAME and of the first server of logical server LOGICAL\n"
      "                     that it runs (the one named SERVER, when given) in the metadata\n"
      "                     server's repository; needs --metadata and a write-metadata grant\n"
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
      "  --server-tls-cert FILE --server-tls-key FILE\n"
      "                     the certificate chain and key (PEM) launched servers serve TLS with\n"
      "                     on the ports an encrypted client is redirected to (pooled, grid and\n"
      "                     delayed-connection servers); readable by the servers' users, never\n"
      "                     srvhatch's own key. Without them those servers serve clear clients\n"
      "                     only.\n"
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
      "                     A missing folder of the socket is made, mode 0700 (its parent must\n"
      "                     exist).\n"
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
      "  --encrypt-fips     FIPS encryption: the operator connection and every server must use\n"
      "                     AES alone, and launched servers are asked for it (encryptfips); a\n"
      "                     runtime older than 9.3 turns it off again, said at INFO.\n"
      "  --host-name NAME   a name this Server Hatcher answers to as a host, the first the\n"
      "                     primary one (repeatable; default: the machine's host name). Hatchers\n"
      "                     on one machine with names of their own are different machines to\n"
      "                     their load-balancing peers.\n"
      "  --listen-address ADDRESS\n"
      "                     listen on every port at this numeric IPv4 or IPv6 address only\n"
      "                     (repeatable: each port at each address; default: every address of\n"
      "                     the host). 127.0.0.1 keeps the clear-text operator port, and every\n"
      "                     other, to this machine.\n"
      "  -h, --help         this text\n"
      "  --version          the program's version\n"
      "Passwords are never taken from the command line, where every user of the machine can read\n"
      "them, and never logged. A password file must be a regular file of the user srvhatch runs\n"
      "as that group and others may neither read nor write (chmod 600). The environment variables\n"
      "are removed once read, so that no launched server inherits them.\n"
      "SIGTERM or SIGINT stops the Server Hatcher; SIGHUP opens the --log-file again (after a log\n"
      "rotation renamed it). Modules are loaded from $HQ_MODULE_DIR, else from lib/srvhatch/ (an\n"
      "installed program) or lib/ (a build tree) beside this program's bin/.\n");
  return text.c_str();
}

// The rows keep pointers into *options, both through the readers made here and through the two
// lambdas that capture the pointer. The caller must therefore keep the object alive and in place
// while it parses with them. A program with options of its own can add its rows to the returned
// ones.
std::vector<cli::Option> hostOptionRows(HostOptions* options) {
  std::vector<cli::Option> rows = {
      cli::flag("allow-root-launch", &options->allowRootLaunch), cli::flag("access-security", &options->accessSecurity),
      cli::flag("encrypt-fips", &options->encryptFips),
      cli::texts("host-name", &options->hostNames),
      cli::texts("listen-address", &options->listenAddresses),
      cli::valued("log-level", [options](const char* value, std::string* error) {
        // The level is converted while the line is being read, so an unknown word is reported
        // through *error by the reader and not by hostOptionsError.
        if (parseLevel(value, &options->logLevel)) return true;
        *error = std::string("unknown log level ") + value;
        return false;
      })};
  for (auto [name, target] : textOptions(options)) rows.push_back(cli::text(name, target));
  // Kept apart from textOptions because storing the path is not enough: the field has a default,
  // and the checks on --metadata and --ldap must know whether the user named a file.
  rows.push_back(cli::valued("ldif", [options](const char* value, std::string* error) {
    options->ldifGiven = true;
    // Leaves the storing of the value, and its outcome, to the same kind of reader the other text
    // options use.
    return cli::text("ldif", &options->ldif).take(value, error);
  }));
  return rows;
}

// The steps depend on their order: the options are filled first, then leftover arguments are
// refused, and only a fully read line is checked as a whole. -1 works as "go on" because the other
// results are statuses to exit with.
int parseCommandLine(int argc, char** argv, HostOptions* options) {
  const cli::Program program{"srvhatch", srvhatchUsage()};
  cli::Parsed parsed = cli::parse(program, hostOptionRows(options), argc, argv);
  // Taken before anything else is looked at, so that a request for help or the version, or an
  // error the reader has already reported, is not followed by a second message about the rest of
  // the line.
  if (parsed.done()) return parsed.exitStatus;
  // srvhatch takes options only, so an argument the reader left over is an error and the first
  // such one is named.
  if (parsed.next < argc) return cli::usageError(program, std::string("unexpected argument ") + argv[parsed.next]);
  std::string error = hostOptionsError(*options);
  return error.empty() ? -1 : cli::usageError(program, error);
}

}  // namespace hq
