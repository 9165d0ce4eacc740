/*
 * Reads the command line into ServerOptions and refuses sets of options that do not fit together.
 * The parser stores plain values directly and hands --repository and --log-level to callbacks that
 * check each value by itself. Checks that need the whole command line, such as the choice between
 * socket and port, run only after parsing. The first problem found becomes the usage error.
 */
#include "services/metaserver/serving/server_options.h"

#include <cstring>
#include <string_view>

#include "platform/host/listen_addresses.h"
#include "runtime/cli/command_line.h"

namespace hq::meta {

// The limits and waits quoted here are plain text, tied to no constant: a change to them in the
// server has to be made here as well.
const char kServerUsage[] =
    "usage: metaserver --repository NAME=FILE [--repository NAME=FILE ...]\n"
    "                  (--socket PATH |\n"
    "                   --port PORT [--listen-address ADDRESS]... --tls-cert FILE --tls-key FILE)\n"
    "                  [--access-file FILE] [--pam-service NAME] [--pam-confdir DIR]\n"
    "                  [--log-level trace|debug|info|warn|error]\n"
    "       metaserver -h | --help | --version\n"
    "\n"
    "Serves metadata repository files to remote callers: their queries by search expression\n"
    "and templates, and their reads of single objects.\n"
    "\n"
    "  --repository NAME=FILE  serve the repository file FILE under NAME (one word)\n"
    "  --socket PATH           serve on a local socket; callers are the peer processes' users\n"
    "  --port PORT             serve TLS on this TCP port; callers log in with a password\n"
    "  --listen-address ADDRESS\n"
    "                          listen on the port at this numeric IPv4 or IPv6 address only\n"
    "                          (repeatable; default: every address of the host)\n"
    "  --tls-cert FILE         the server's certificate chain (PEM)\n"
    "  --tls-key FILE          its private key (PEM), readable by no other user\n"
    "  --access-file FILE      who may read: 'grant read-metadata USER KvtREP:NAME' lines;\n"
    "                          without it nobody may\n"
    "  --pam-service NAME      the PAM service that checks passwords (default metaserver)\n"
    "  --pam-confdir DIR       a private PAM configuration folder\n"
    "  --log-level LEVEL       the least level logged (default info; trace logs every query)\n"
    "  -h, --help              this text\n"
    "  --version               the program's version\n"
    "\n"
    "The port serves at most 64 connections at once, at most 8 of them from one address before\n"
    "they log in; a connection's TLS handshake and first message must come within 5 s, and when\n"
    "every place is taken the oldest connection that has sent nothing yet makes room. Wrong\n"
    "passwords from one address wait longer and longer (0.25 s, doubling, up to 8 s), at most 4\n"
    "logins of an address are judged at once.\n"
    "\n"
    "SIGHUP reads the repository files and the access file again; SIGTERM stops.\n";

namespace {

// A repository name is one word of the access file: printable, no blank.
bool validName(std::string_view name) {
  // Also catches a value without '=', for which addRepository() leaves the name empty.
  if (name.empty()) return false;
  // The bound includes 0x20, the blank itself. Bytes from 0x80 up pass, so a name may hold UTF-8
  // letters.
  for (char c : name)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

bool addRepository(std::string_view value, ServerOptions* options, std::string* error) {
  // The first '=' splits, so a path may contain more of them: "main=/srv/a=b" gives the name
  // "main" and the path "/srv/a=b".
  size_t equals = value.find('=');
  RepositoryFile file;
  if (equals != std::string_view::npos) {
    file.name = value.substr(0, equals);
    file.path = value.substr(equals + 1);
  }
  if (!validName(file.name) || file.path.empty()) {
    *error = "--repository takes NAME=FILE, NAME one word: " + std::string(value);
    return false;
  }
  // Repositories are looked up by name, so a name may stand for one file only. The same file under
  // two names is accepted.
  for (const RepositoryFile& known : options->repositories) {
    if (known.name == file.name) {
      *error = "the repository name " + file.name + " is given twice";
      return false;
    }
  }
  options->repositories.push_back(std::move(file));
  return true;
}

bool checkEndpoint(const ServerOptions& options, std::string* error) {
  bool tcp = !options.port.empty();
  // True when both are given or neither is: with both, tcp and the socket test are true; with
  // neither, both are false.
  if (tcp == !options.socketPath.empty()) {
    *error = "give either --socket or --port";
    return false;
  }
  if (tcp && (options.tlsCert.empty() || options.tlsKey.empty())) {
    *error = "--port needs --tls-cert and --tls-key: passwords are taken over TLS only";
    return false;
  }
  // With a socket these options would have no effect, so they are refused rather than silently
  // ignored.
  if (!tcp && (!options.tlsCert.empty() || !options.tlsKey.empty() ||
               !options.listenAddresses.empty())) {
    *error = "--tls-cert, --tls-key and --listen-address go with --port";
    return false;
  }
  // An empty text means no problem, so *error is left empty when the check passes.
  if (*error = listenAddressesProblem(options.listenAddresses); !error->empty()) return false;
  if (tcp) {
    char* end = nullptr;
    unsigned long port = std::strtoul(options.port.c_str(), &end, 10);
    // "80x" stops at the 'x', "abc" at its start, and a number too large for strtoul comes back as
    // its maximum, above 65535. The sign needs its own test because strtoul negates into the
    // unsigned range: with 64 bits, "-18446744073709551536" would come out as 80.
    if (*end != '\0' || port == 0 || port > 65535 || options.port[0] == '-') {
      *error = "not a port: " + options.port;
      return false;
    }
  }
  return true;
}

}  // namespace

int parseServerOptions(int argc, char** argv, ServerOptions* options) {
  namespace cli = hq::cli;
  const cli::Program program{"metaserver", kServerUsage};
  cli::Parsed parsed = cli::parse(
      program,
      {cli::text("socket", &options->socketPath), cli::text("port", &options->port),
       cli::texts("listen-address", &options->listenAddresses),
       cli::text("tls-cert", &options->tlsCert), cli::text("tls-key", &options->tlsKey),
       cli::text("access-file", &options->accessFile), cli::text("pam-service", &options->pamService),
       cli::text("pam-confdir", &options->pamConfdir),
       cli::valued("repository",
                   [options](const char* value, std::string* error) { return addRepository(value, options, error); }),
       cli::valued("log-level",
                   [options](const char* value, std::string* error) {
                     if (logLevelNamed(value, &options->logLevel)) return true;
                     *error = "unknown log level: " + std::string(value);
                     return false;
                   })},
      argc, argv);
  // Returns before the checks below, so a command line the parser has already settled is not
  // faulted for a missing --repository as well.
  if (parsed.done()) return parsed.exitStatus;
  std::string error;
  // parsed.next is the first argument the parser did not take; anything left there is refused, as
  // the program has no positional arguments.
  if (parsed.next < argc) error = "unexpected argument: " + std::string(argv[parsed.next]);
  else if (options->repositories.empty()) error = "give at least one --repository NAME=FILE";
  else checkEndpoint(*options, &error);
  // -1 means the options passed every check; otherwise the result is the exit status for a usage
  // error. checkEndpoint()'s own result can be dropped above because each of its failures fills
  // error.
  return error.empty() ? -1 : cli::usageError(program, error);
}

}  // namespace hq::meta
