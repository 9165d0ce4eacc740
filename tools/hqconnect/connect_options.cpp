#include "tools/hqconnect/connect_options.h"

namespace hqconnect {

const char kUsage[] =
    "usage: hqconnect --host H --port P [--server NAME] [--user U --password-file F]\n"
    "                 [--tls --ca FILE] [--version 1|2]\n"
    "       hqconnect --help\n"
    "\n"
    "Asks a Server Hatcher's Bridge port for a server and, once the server has the connection,\n"
    "relays standard input to it and its output to standard output, like nc.\n"
    "  --host H --port P     the Bridge port (P: a number or a service name)\n"
    "  --server NAME         the server: its name, metadata id or id; without it, the port's\n"
    "                        first server (a version 1 request always asks for that one)\n"
    "  --user U              log in as U (only with --tls: credentials travel encrypted)\n"
    "  --password-file F     the password: the first line of F\n"
    "  --tls --ca FILE       run TLS first, trusting the certificates in FILE (PEM)\n"
    "  --version 1|2         the request's protocol version (2 by default)\n"
    "  --help                this text\n"
    "\n"
    "A redirect (to an address, a host and port, or another hatcher) is followed once, with the\n"
    "same request marked as one that cannot follow another redirect, so that it is served where\n"
    "it was sent. The launched server speaks first: its first bytes tell hqconnect that it took\n"
    "the connection. At the end of standard input hqconnect ends its sending side and goes on\n"
    "relaying until the server closes.\n"
    "Exit status: 0 when the server closed the connection; 1 when the request was refused (its\n"
    "status in hex and its messages on standard error); 2 for usage or connection errors.\n";

namespace {

std::string* valueOf(Options* options, const std::string& name) {
  if (name == "--host") return &options->host;
  if (name == "--port") return &options->port;
  if (name == "--server") return &options->server;
  if (name == "--user") return &options->user;
  if (name == "--password-file") return &options->passwordFile;
  if (name == "--ca") return &options->caFile;
  return nullptr;
}

bool consistent(const Options& options, std::string* error) {
  if (options.help) return true;
  if (options.host.empty() || options.port.empty()) *error = "--host and --port are required";
  else if (options.tls != !options.caFile.empty()) *error = "--tls and --ca go together";
  else if (options.user.empty() != options.passwordFile.empty())
    *error = "--user and --password-file go together";
  else if (!options.user.empty() && !options.tls)
    *error = "a password is sent only over TLS: --user needs --tls";
  else return true;
  return false;
}

}  // namespace

bool parseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help") {
      options->help = true;
      return true;
    }
    if (name == "--tls") {
      options->tls = true;
      continue;
    }
    std::string* value = valueOf(options, name);
    if (!value && name != "--version") {
      *error = (name.rfind("--", 0) == 0 ? "unknown option " : "unexpected argument ") + name;
      return false;
    }
    if (i + 1 == argc) {
      *error = name + " needs a value";
      return false;
    }
    std::string given = argv[++i];
    if (value) {
      *value = given;
    } else if (given == "1" || given == "2") {
      options->version = uint8_t(given[0] - '0');
    } else {
      *error = "--version is 1 or 2, not " + given;
      return false;
    }
  }
  return consistent(*options, error);
}

}  // namespace hqconnect
