/*
 * Holds the help text and turns the command line into Options. parseOptions lets the parser fill
 * the fields, takes METHOD and its arguments from what remains, and then has consistent check the
 * combination as a whole. The rules can only run after everything is read, since options may come
 * in any order. The result is -1 when the run should go on, and otherwise the exit status to end
 * with.
 */
#include "tools/hqcall/call_options.h"


namespace hqcall {

// The text states the same option rules that consistent enforces below, so a change to one needs
// the other. Backslashes are doubled for the compiler: the four in the array paragraph print as
// two.
const char kUsage[] =
    "usage: hqcall [--socket PATH | --host H --port P [--tls --ca FILE]]\n"
    "              [--user U --password-file F] [--interface NAME] METHOD [ARG...]\n"
    "              [--then METHOD2 [ARG2...]]...\n"
    "       hqcall [--socket PATH | --host H --port P [--tls --ca FILE]]\n"
    "              [--user U --password-file F] --events\n"
    "       hqcall --list [--interface NAME]\n"
    "       hqcall -h | --help | --version\n"
    "\n"
    "Calls one method of a Server Hatcher's ServerHatcher component and prints its outputs, or\n"
    "prints the component's events as they come.\n"
    "  --socket PATH         the hatcher's local socket (srvhatch --rux-socket); the caller is\n"
    "                        this process's user\n"
    "  --host H --port P     the hatcher's own Rux port over TCP (P: a number or a service name)\n"
    "  --tls --ca FILE       run TLS first, trusting the certificates in FILE (PEM)\n"
    "  --user U              log in as U (over TCP, only with --tls)\n"
    "  --password-file F     the password: the first line of F\n"
    "  --interface NAME      the interface of METHOD: a name (LoadBalance) or a version\n"
    "                        (LoadBalance_1_1), when the method name alone is not enough\n"
    "  --events              subscribe to the component's HatcherEvents and LogEvents and print\n"
    "                        one line per event until interrupted (see below)\n"
    "  --list                the interfaces, methods and argument types, without connecting\n"
    "  -h, --help            this text\n"
    "  --version             the program's version\n"
    "\n"
    "Arguments follow the method's inputs in order: bool true|false|1|0; int32 and int64 in\n"
    "decimal or 0x hexadecimal; string as given (UTF-8); uuid as 36-character text; arrays as\n"
    "one argument with elements separated by commas (\\, for a comma in an element, \\\\ for a\n"
    "backslash; an empty argument is an empty array); an interface only as null.\n"
    "--then METHOD2 ARG2..., right after METHOD's arguments, calls METHOD2 in the same session\n"
    "on the one interface METHOD returned (UseCategory Counters \"\" --then GetItems value);\n"
    "METHOD2 is a method of that interface's class (FilteredList: GetColumns, GetNames,\n"
    "GetItems, GetAttribute; RuxServerAppenderView: GetRecords). The outputs of each call are\n"
    "printed in turn.\n"
    "Output: a single output bare, an array one element a line. Of several outputs each single\n"
    "value as name=value, then the arrays as index-aligned columns: a header line of their\n"
    "names, then one row per index (the elements that describe one server or client side by\n"
    "side), two blanks between columns; control characters in a cell show as \"?\". UUIDs are\n"
    "36 upper-case characters, date-times ISO 8601 UTC (2026-12-15T06:30:00.123Z), logging\n"
    "configuration elements LOGGER=LEVEL, a returned interface \"reference ID IID\".\n"
    "Exit status: 0 when the method returned 0; 1 when the call failed (on standard error its\n"
    "status in hex with its name, and for an exception its name, id, code and text); 2 for\n"
    "usage or connection errors. With --then the first call that fails ends the run with its\n"
    "status.\n"
    "\n"
    "With --events the first line is \"subscribed\" once both subscriptions are taken; then one\n"
    "line per event, written out at once:\n"
    "  ServerStart UUID                a launched server registered\n"
    "  ServerEnd UUID                  a registered server ended\n"
    "  ServerFailed LOGICAL SERVER     a launched server ended before it registered\n"
    "  EventLogged NAME LEVEL MESSAGE  a logged event, its message lines joined by \" | \"\n"
    "UUIDs are 36 upper-case characters; control characters in texts show as \"?\". Exit status:\n"
    "0 on SIGINT or SIGTERM; 1 when the connection is lost; 2 for usage or connection errors or\n"
    "a subscription refused.\n";

namespace {

// The rules between options, once they are all read.
bool consistent(const Options& options, std::string* error) {
  // --list works without a connection, so the connection rules are skipped for it, and connection
  // options given beside it are not checked. Together with --events it goes on, to be refused
  // below.
  if (options.list && !options.events) return true;
  // Either of the two is enough to mean TCP, so a lone --host is told that its --port is missing
  // and not that a connection is required. All these rules go by emptiness: an option given an
  // empty value counts as not given.
  bool tcp = !options.host.empty() || !options.port.empty();
  // The first rule that fails supplies the only message, so the order decides what the user reads,
  // and later rules build on earlier ones. Here --list can only mean both were given. Together the
  // rules leave two shapes: a socket with no TLS and no login, or TCP with host, port, TLS, CA
  // file, user and password file. For example, --socket with --user and --password-file passes the
  // pairing rule, then fails because a password needs TLS, and TLS in turn needs TCP.
  if (options.list) *error = "--list and --events exclude each other";
  else if (options.events && !options.interfaceName.empty())
    *error = "--interface is for METHOD and --list, not --events";
  else if (options.method.empty() && !options.events) *error = "METHOD is required";
  else if (tcp && !options.socketPath.empty()) *error = "--socket and --host/--port exclude each other";
  else if (!tcp && options.socketPath.empty()) *error = "--socket or --host and --port is required";
  else if (tcp && (options.host.empty() || options.port.empty()))
    *error = "--host and --port go together";
  else if (options.tls != !options.caFile.empty()) *error = "--tls and --ca go together";
  else if (options.tls && !tcp) *error = "--tls is for --host and --port";
  else if (options.user.empty() != options.passwordFile.empty())
    *error = "--user and --password-file go together";
  else if (!options.user.empty() && !options.tls)
    *error = "a password is sent only over TLS: --user needs --host, --port and --tls";
  else if (tcp && options.user.empty())
    *error = "over TCP the caller logs in: give --user and --password-file";
  else return true;
  // Reached by every branch that set *error; only the final else returns true.
  return false;
}

}  // namespace

int parseOptions(const hq::cli::Program& program, int argc, char** argv, Options* options) {
  namespace cli = hq::cli;
  // Each entry ties an option name to the field that receives it, so the values land in *options
  // during the parse, even when the line is refused later.
  cli::Parsed parsed = cli::parse(
      program,
      {cli::text("socket", &options->socketPath), cli::text("host", &options->host),
       cli::text("port", &options->port), cli::text("ca", &options->caFile), cli::text("user", &options->user),
       cli::text("password-file", &options->passwordFile), cli::text("interface", &options->interfaceName),
       cli::flag("list", &options->list), cli::flag("events", &options->events), cli::flag("tls", &options->tls)},
      argc, argv);
  // The parse may settle the run by itself; its exit status is then passed on before any rule is
  // checked.
  if (parsed.done()) return parsed.exitStatus;
  std::string error;
  // parsed.next is the index of the first word the parser left over. With none left, the method
  // stays empty, and consistent decides whether that is allowed.
  if (int i = parsed.next; i < argc) {
    if (options->list || options->events)
      return cli::usageError(program, options->list ? "--list takes no METHOD" : "--events takes no METHOD");
    options->method = argv[i++];
    // Everything after METHOD is kept word for word, --then included; planCalls divides it later,
    // when it knows how many inputs each method has.
    options->args.assign(argv + i, argv + argc);
  }
  // -1 cannot be confused with the exit statuses the help text lists, which are 0, 1 and 2.
  return consistent(*options, &error) ? -1 : cli::usageError(program, error);
}

}  // namespace hqcall
