#include "tools/hqrepo/repo_command.h"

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
    "\n"
    "Exit status: 0 when the file was written, 1 when the input could not be read or the output\n"
    "not written, 2 for a usage error.\n";

namespace {

bool isOption(std::string_view arg, const char* shortForm, const char* longForm) {
  return arg == shortForm || arg == longForm;
}

// Takes the value of an option given once; false with the reason otherwise.
bool takeValue(int argc, const char* const* argv, int* i, std::string* slot, std::string* error) {
  const std::string option = argv[*i];
  if (*i + 1 >= argc) {
    *error = option + " needs a value";
    return false;
  }
  if (!slot->empty()) {
    *error = option + " is given twice";
    return false;
  }
  *slot = argv[++*i];
  if (slot->empty()) *error = option + " needs a value";
  return !slot->empty();
}

}  // namespace

bool parseRepoCommand(int argc, const char* const* argv, RepoCommand* out, std::string* error) {
  *out = RepoCommand{};
  error->clear();
  for (int i = 1; i < argc; ++i)
    if (isOption(argv[i], "-h", "--help")) return true;
  if (argc < 2) {
    *error = "a command is needed: import or export";
    return false;
  }
  const std::string_view command = argv[1];
  if (command == "import") out->kind = RepoCommand::kImport;
  else if (command == "export") out->kind = RepoCommand::kExport;
  else {
    *error = "unknown command \"" + std::string(command) + "\"";
    return false;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    bool taken = true;
    if (isOption(arg, "-o", "--output")) taken = takeValue(argc, argv, &i, &out->output, error);
    else if (out->kind == RepoCommand::kImport && isOption(arg, "-n", "--name"))
      taken = takeValue(argc, argv, &i, &out->name, error);
    else if (arg.empty() || arg[0] == '-' || !out->input.empty()) {
      *error = "unexpected argument \"" + std::string(arg) + "\"";
      return false;
    } else {
      out->input = arg;
    }
    if (!taken) return false;
  }
  if (out->input.empty()) *error = command == "import" ? "the LDIF file to import is missing" : "the repository file is missing";
  else if (out->kind == RepoCommand::kImport && out->name.empty()) *error = "-n NAME is missing";
  else if (out->output.empty()) *error = "-o FILE is missing";
  return error->empty();
}

}  // namespace hq::repo
