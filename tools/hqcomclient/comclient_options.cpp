/*
 * Reads the command line into ComClientOptions through the shared cli parser. The hosting rows and
 * this tool's own rows write straight into the struct, then the leftover words become the method
 * and its arguments. Rules that span several options are checked after parsing, so
 * parseComClientLine returns -1 only when those hold too.
 */
#include "tools/hqcomclient/comclient_options.h"

#include <cstring>

namespace hqcomclient {
namespace {

constexpr char kProgram[] = "hqcomclient";
// The error text and the usage text spell out the levels themselves, so they must change together
// with this number.
constexpr uint32_t kMostTrace = 2;

}  // namespace

int parseComClientLine(int argc, char** argv, ComClientOptions* options) {
  namespace cli = hq::cli;
  const cli::Program program{kProgram, comClientUsage(), 2, true};
  std::vector<cli::Option> rows = hq::hostOptionRows(&options->host);
  rows.push_back(cli::flag("events", &options->events));
  rows.push_back(cli::valued("com-trace", [options](const char* text, std::string* error) {
    // Exactly one digit is accepted: an empty text, "02" and "3" all fail, so the subtraction
    // below gives 0 to 2.
    if (std::strlen(text) == 1 && text[0] >= '0' && text[0] <= static_cast<char>('0' + kMostTrace)) {
      options->comTrace = static_cast<uint32_t>(text[0] - '0');
      return true;
    }
    *error = "--com-trace takes 0, 1 or 2";
    return false;
  }));
  cli::Parsed parsed = cli::parse(program, rows, argc, argv);
  if (parsed.done()) return parsed.exitStatus;
  int i = parsed.next;
  // Stepping past the method leaves `i` at its first argument; when no word is left, the argument
  // list below is empty.
  if (i < argc) options->method = argv[i++];
  options->arguments.assign(argv + i, argv + argc);
  // Checked before the hosting options, so a line that breaks both rules is reported for the
  // missing method.
  if (options->method.empty() && !options->events)
    return cli::usageError(program, "a METHOD or --events is required");
  std::string error = hq::hostOptionsError(options->host);
  return error.empty() ? -1 : cli::usageError(program, error);
}

const char* comClientUsage() {
  return "usage: hqcomclient [srvhatch's options] [--events] [--com-trace N] [METHOD [ARG...]]\n"
      "       hqcomclient -h | --help | --version\n"
      "Hosts the Server Hatcher in this process as srvhatch does, but makes its ServerHatcher\n"
      "component as a COM client would: the class factory of the registered class,\n"
      "CreateInstance, then METHOD by name through IDispatch (GetIDsOfNames and Invoke), with\n"
      "each ARG read as the type library describes the parameter. A single output is printed bare,\n"
      "an array one element a line; of several, each line is name=value, an array's elements\n"
      "name[i]=value. A failure prints its HRESULT and error text and exits with 1.\n"
      "  --events           advise a sink on HatcherEvents and LogEvents and print each event as\n"
      "                     one line until SIGINT or SIGTERM (after METHOD, when one is given)\n"
      "  --com-trace N      the COM engine's trace level of CreateInstance: 0 (default) posts\n"
      "                     nothing, 1 a failed creation, 2 every creation's start and end\n"
      "  -h, --help         this text\n"
      "  --version          the program's version\n"
      "An array argument is one word, its elements separated by commas (\\, a comma, \\\\ a\n"
      "backslash); a UUID is its 36-character text. The last Release ends the component: its\n"
      "ports close and hqcomclient exits with 0. srvhatch --help lists the hosting options\n"
      "(--ldif FILE, --operator-password-file FILE, --log-level LEVEL, ...), which mean the same\n"
      "here. Exit status 2 for a command line that cannot be used.\n";
}

}  // namespace hqcomclient
