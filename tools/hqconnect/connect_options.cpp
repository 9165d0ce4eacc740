/*
 * Turns hqconnect's arguments into an Options. parseOptions lets the shared command-line parser
 * fill the fields through pointers, with takeVersion handling the one value that has a restricted
 * form, and then checks what no single option can show: that the options given fit together. A
 * refused line ends in a usage error whose status the program exits with; -1 means it goes on to
 * connect.
 */
#include "tools/hqconnect/connect_options.h"

#include "runtime/cli/command_line.h"

namespace hqconnect {

// The header's extern declaration gives this constant external linkage; a namespace-scope const
// would otherwise be private to this file.
const char kUsage[] =
    "usage: hqconnect --host H --port P [--server NAME] [--application NAME]\n"
    "                 [--user U --password-file F] [--tls --ca FILE] [--version 1|2]\n"
    "       hqconnect -h | --help | --version\n"
    "\n"
    "Asks a Server Hatcher's Bridge port for a server and, once the server has the connection,\n"
    "relays standard input to it and its output to standard output, like nc.\n"
    "  --host H --port P     the Bridge port (P: a number or a service name)\n"
    "  --server NAME         the server: its name, metadata id or id; without it, the port's\n"
    "                        first server (a version 1 request always asks for that one)\n"
    "  --application NAME    the application this client runs: a server launched for it gets\n"
    "                        the options the metadata server keeps for that application\n"
    "  --user U              log in as U (only with --tls: credentials travel encrypted)\n"
    "  --password-file F     the password: the first line of F\n"
    "  --tls --ca FILE       run TLS first, trusting the certificates in FILE (PEM)\n"
    "  --version 1|2         the request's protocol version (2 by default); alone, the\n"
    "                        program's version\n"
    "  -h, --help            this text\n"
    "\n"
    "A redirect (to an address, a host and port, or another hatcher) is followed once, with the\n"
    "same request marked as one that cannot follow another redirect, so that it is served where\n"
    "it was sent. The launched server speaks first: its first bytes tell hqconnect that it took\n"
    "the connection. At the end of standard input hqconnect ends its sending side and goes on\n"
    "relaying until the server closes.\n"
    "Exit status: 0 when the server closed the connection; 1 when the request was refused (its\n"
    "status in hex and its messages on standard error); 2 for usage or connection errors.\n";

namespace {

const hq::cli::Program kProgram{"hqconnect", kUsage};

// Returns the first reason the options cannot be used together, or an empty string. The order
// decides which reason is given: --user without a password file and without TLS is told about the
// password file first.
std::string consistencyError(const Options& options) {
  if (options.host.empty() || options.port.empty()) return "--host and --port are required";
  // Unequal when exactly one of the two is given: --tls without --ca compares true with false.
  if (options.tls != !options.caFile.empty()) return "--tls and --ca go together";
  if (options.user.empty() != options.passwordFile.empty()) return "--user and --password-file go together";
  if (!options.user.empty() && !options.tls) return "a password is sent only over TLS: --user needs --tls";
  return "";
}

bool takeVersion(const char* given, Options* options, std::string* error) {
  // The second character must be the terminator, so "12" is refused; an empty value fails on its
  // first character and given[1] is not read.
  if ((given[0] == '1' || given[0] == '2') && !given[1]) {
    options->version = uint8_t(given[0] - '0');
    return true;
  }
  *error = std::string("--version is 1 or 2, not ") + given;
  return false;
}

}  // namespace

int parseOptions(int argc, char** argv, Options* options) {
  namespace cli = hq::cli;
  hq::cli::Parsed parsed = cli::parse(
      kProgram,
      {cli::text("host", &options->host), cli::text("port", &options->port), cli::text("server", &options->server),
       cli::text("application", &options->application),
       cli::text("user", &options->user), cli::text("password-file", &options->passwordFile),
       cli::text("ca", &options->caFile), cli::flag("tls", &options->tls),
       cli::valued("version", [options](const char* given, std::string* error) {
         return takeVersion(given, options, error);
       })},
      argc, argv);
  // Leaves before the consistency check, so a lone --help is not refused for lacking --host.
  if (parsed.done()) return parsed.exitStatus;
  if (parsed.next < argc) return cli::usageError(kProgram, std::string("unexpected argument ") + argv[parsed.next]);
  std::string error = consistencyError(*options);
  return error.empty() ? -1 : cli::usageError(kProgram, error);
}

}  // namespace hqconnect
