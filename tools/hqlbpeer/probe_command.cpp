/*
 * Parses the words after the connection options into a Command and holds the usage text.
 * parseCommand picks the command by name and checks its arguments; join alone goes on to
 * joinOptions, which reads name and value pairs and uses number for the numeric ones. The first
 * problem ends the parse with a message in *error, and the Command may then be partly filled, so
 * it is of use only after true.
 */
#include "tools/hqlbpeer/probe_command.h"

#include <cerrno>
#include <cstdlib>

namespace hqlbpeer {

// A const at namespace scope is local to its file by default; the extern declaration in the header
// is what makes this one linkable from others.
const char kUsage[] =
    "usage: hqlbpeer CONNECTION server-changed FILE\n"
    "       hqlbpeer CONNECTION join 0 [--name NAME] [--answer STATUS] [--hold SECONDS]\n"
    "       hqlbpeer CONNECTION join 1|2 CLUSTER [--name NAME] [--answer STATUS] [--hold SECONDS]\n"
    "       hqlbpeer CONNECTION id\n"
    "       hqlbpeer CONNECTION peers CLUSTER-NAME\n"
    "       hqlbpeer -h | --help | --version\n"
    "CONNECTION: --socket PATH | --host H --port P --tls --ca FILE --user U --password-file F\n"
    "(as hqcall's: over TCP the probe logs in as U, over TLS only).\n"
    "\n"
    "Speaks to a Server Hatcher as another hatcher of a cluster would, on its LoadBalance\n"
    "interface:\n"
    "  server-changed FILE  ServerChanged with the peer message in FILE (UTF-8, or UTF-16LE after\n"
    "                       a byte-order mark), sent as it is\n"
    "  join VERSION         AddLoadBalancer (version 0) or AddLoadBalancer_2 for CLUSTER (versions\n"
    "                       1 and 2), handing over a LoadBalance reference of the probe's own that\n"
    "                       serves the interfaces of that version and no later one. It answers\n"
    "                       LoadBalanceID with NAME (default empty) and every other call with\n"
    "                       STATUS (default 0), and keeps the session for SECONDS (default 0)\n"
    "                       or until the hatcher ends it\n"
    "  id                   LoadBalanceID: the hatcher's name as a peer\n"
    "  peers CLUSTER-NAME   the hatcher's view of the cluster's star, from its items\n"
    "\n"
    "Output. server-changed and join: the first line is \"answer \" and the status of the call\n"
    "(for an exception also its name, id, code and text, as hqcall says it). join then writes\n"
    "one line per call the hatcher made on the probe's reference: first those it made while the\n"
    "join was answered (it asks the probe's LoadBalanceID before it answers), held until the\n"
    "answer line is out, then later ones as they come, each line whole:\n"
    "  call METHOD ARG...   METHOD as the class names it (ServerChanged, Ping, LoadBalanceIDGet,\n"
    "                       AddLoadBalancer_2, ...), then a tab before each input, as hqcall\n"
    "                       prints values (an array's elements joined by commas)\n"
    "  ended STATUS         the hatcher ended the session before --hold ran out\n"
    "When the connection fails before an answer, the calls come without one.\n"
    "peers: \"parent NAME\" first (the hatcher itself when it publishes the cluster's counters,\n"
    "else its \"LoadBalancingParent\" item), then \"self NAME\" when the hatcher is a child, or\n"
    "\"active-peers N\" (its \"ActivePeers\" counter) when it is the parent.\n"
    "Exit status: 0 when the call returned 0, 1 when it failed, 2 for usage or connection errors.\n";

namespace {

// Reads a whole string as an unsigned 32-bit number and leaves *out alone on failure. Base 0 lets
// the prefix choose the base: "16" and "0x10" both give 16, and "010" gives 8.
bool number(const std::string& text, uint32_t* out) {
  // strtoull takes a leading minus and negates the value in unsigned arithmetic, so a sign in
  // first place is refused before it gets there.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  // strtoull sets errno on overflow but doesn't clear it on success, so an earlier error would
  // otherwise look like one of its own.
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // The end check refuses text with a tail, such as "5s", and text with no digits; the range check
  // refuses 0x1ffffffff, which fits the wider type but not uint32_t.
  if (errno != 0 || *end != '\0' || value > UINT32_MAX) return false;
  *out = uint32_t(value);
  return true;
}

bool joinOptions(const std::vector<std::string>& args, size_t from, Command* command,
                 std::string* error) {
  // Options come in pairs, hence the step of two. A repeated option overwrites the earlier value.
  for (size_t i = from; i < args.size(); i += 2) {
    const std::string& name = args[i];
    if (name != "--name" && name != "--answer" && name != "--hold") {
      *error = "join: unexpected argument " + name;
      return false;
    }
    if (i + 1 == args.size()) {
      *error = "join: " + name + " needs a value";
      return false;
    }
    // The value is taken whatever it looks like, so "--name --hold" sets the name to "--hold".
    const std::string& value = args[i + 1];
    if (name == "--name") {
      command->peerName = value;
    } else if (!number(value, name == "--answer" ? &command->answer : &command->holdSeconds)) {
      *error = "join: " + name + " takes a number, not " + value;
      return false;
    }
  }
  return true;
}

}  // namespace

// Fields that the command doesn't use keep what the caller's Command held, such as the default
// version 2 for id.
bool parseCommand(const std::string& name, const std::vector<std::string>& args, Command* command,
                  std::string* error) {
  auto exactly = [&](size_t count) {
    if (args.size() == count) return true;
    *error = name + " takes " + std::to_string(count) + " argument(s)";
    return false;
  };
  if (name == "server-changed") {
    command->kind = CommandKind::kServerChanged;
    if (!exactly(1)) return false;
    command->file = args[0];
    return true;
  }
  if (name == "id") {
    command->kind = CommandKind::kId;
    return exactly(0);
  }
  if (name == "peers") {
    command->kind = CommandKind::kPeers;
    if (!exactly(1)) return false;
    command->cluster = args[0];
    return true;
  }
  if (name != "join") {
    *error = "unknown command " + name;
    return false;
  }
  command->kind = CommandKind::kJoin;
  if (args.empty() || (args[0] != "0" && args[0] != "1" && args[0] != "2")) {
    *error = "join: the version is 0, 1 or 2";
    return false;
  }
  // The check above leaves a single digit, so this gives 0 to 2, the range that the table of
  // interface ids is indexed by.
  command->version = uint32_t(args[0][0] - '0');
  // Index of the first option: 1 after the version, 2 when a cluster follows it. With version 0 a
  // cluster is therefore refused as an unexpected argument.
  size_t options = 1;
  if (command->version > 0) {
    // rfind from position 0 tests for a prefix. Without it, "join 2 --hold 3" would take "--hold"
    // as the cluster.
    if (args.size() < 2 || args[1].rfind("--", 0) == 0) {
      *error = "join: versions 1 and 2 name the cluster";
      return false;
    }
    command->cluster = args[1];
    options = 2;
  }
  return joinOptions(args, options, command, error);
}

}  // namespace hqlbpeer
