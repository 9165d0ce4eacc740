/*
 * Checks the command line of hqrepo in two stages. The option parser fills the output and name
 * slots, then the remaining operands are checked against the command they start with. The first
 * fault found decides the message and the status.
 */
#include "tools/hqrepo/repo_command.h"

#include "runtime/cli/command_line.h"

#include <cstring>
#include <string_view>

namespace hq::repo {

const char* const kUsage =
    "usage: hqrepo import LDIF -n NAME -o FILE\n"
    "       hqrepo export FILE -o LDIF\n"
    "\n"
    "import  reads the Server Hatcher configuration LDIF (as srvhatch --ldif reads it) and writes\n"
    "        the metadata repository NAME to FILE: its hatchers with their operator and UUID\n"
    "        connections and machines, its servers with their connections, machines and logins,\n"
    "        and its logins. Each object's id is its record's dn. What a repository cannot hold\n"
    "        (logical names, environment variables, obsolete attributes, dependent hatchers) is\n"
    "        named on standard error and left out.\n"
    "export  reads the repository FILE (as metaserver reads it) and writes its hatchers, servers\n"
    "        and logins to LDIF, as far as LDIF can hold them; what it cannot hold (logical\n"
    "        servers, application servers, further connections, ...) is named on standard error.\n"
    "\n"
    "The file written is made readable by its owner only, as it may hold passwords; it replaces\n"
    "FILE or LDIF only once it was written whole.\n"
    "\n"
    "  -n, --name NAME     the repository's name (import)\n"
    "  -o, --output FILE   the file to write\n"
    "  -h, --help          this text\n"
    "  --version           the program's version\n"
    "\n"
    "Exit status: 0 when the file was written, 1 when the input could not be read or the output\n"
    "not written, 2 for a usage error.\n";

namespace {

const hq::cli::Program kProgram{"hqrepo", kUsage};

// An option given once, with a value that is not empty; label is its short form, for messages.
hq::cli::Option once(const char* name, char letter, std::string* slot) {
  // An empty slot means the option was not met yet, which works because empty values are refused.
  // Success is read from the error text, so that must be empty on entry.
  return hq::cli::valued(
      name,
      [letter, slot](const char* value, std::string* error) {
        const std::string label = std::string("-") + letter;
        if (!slot->empty()) *error = label + " is given twice";
        else if (!*value) *error = label + " needs a value";
        *slot = value;
        return error->empty();
      },
      letter);
}

// Returns the first fault as a message, or an empty text for a valid command. Operand 0 is the
// command and operand 1 the input, so "import a b" fails on "b" whatever the options say.
std::string commandError(int count, char** operands, RepoCommand* out) {
  if (count == 0) return "a command is needed: import or export";
  const std::string_view command = operands[0];
  if (command == "import") out->kind = RepoCommand::kImport;
  else if (command == "export") out->kind = RepoCommand::kExport;
  else return "unknown command \"" + std::string(command) + "\"";
  if (count > 2) return "unexpected argument \"" + std::string(operands[2]) + "\"";
  if (count == 2) out->input = operands[1];
  // The options were parsed before this runs, so a name present here came from -n.
  if (out->kind == RepoCommand::kExport && !out->name.empty()) return "export takes no -n";
  // Also reached when the operand is given but empty.
  if (out->input.empty()) return command == "import" ? "the LDIF file to import is missing" : "the repository file is missing";
  if (out->kind == RepoCommand::kImport && out->name.empty()) return "-n NAME is missing";
  if (out->output.empty()) return "-o FILE is missing";
  return "";
}

}  // namespace

int parseRepoCommand(int argc, char** argv, RepoCommand* out) {
  *out = RepoCommand{};
  // The reset above must come first, because once takes a filled slot for a repeated option.
  hq::cli::Parsed parsed =
      hq::cli::parse(kProgram, {once("output", 'o', &out->output), once("name", 'n', &out->name)}, argc, argv);
  if (parsed.done()) return parsed.exitStatus;
  // next is where the operands begin, so the count and the pointer both skip what was parsed
  // before them.
  std::string error = commandError(argc - parsed.next, argv + parsed.next, out);
  return error.empty() ? -1 : hq::cli::usageError(kProgram, error);
}

}  // namespace hq::repo
