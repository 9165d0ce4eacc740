#include "tools/hqcomclient/comclient_options.h"

#include <cstring>

namespace hqcomclient {
namespace {

constexpr char kProgram[] = "hqcomclient";
constexpr uint32_t kMostTrace = 2;

bool parseTrace(const char* text, uint32_t* level) {
  if (std::strlen(text) != 1 || text[0] < '0' || text[0] > static_cast<char>('0' + kMostTrace)) {
    std::fprintf(stderr, "%s: --com-trace takes 0, 1 or 2\n", kProgram);
    return false;
  }
  *level = static_cast<uint32_t>(text[0] - '0');
  return true;
}

// One of hqcomclient's own options at argv[at]: the words it takes, 0 when it is none, -1 when
// its value is missing or wrong.
int parseOwnOption(int argc, char** argv, int at, ComClientOptions* options) {
  if (std::strcmp(argv[at], "--events") == 0) {
    options->events = true;
    return 1;
  }
  if (std::strcmp(argv[at], "--com-trace") != 0) return 0;
  if (at + 1 == argc) {
    std::fprintf(stderr, "%s: --com-trace takes 0, 1 or 2\n", kProgram);
    return -1;
  }
  return parseTrace(argv[at + 1], &options->comTrace) ? 2 : -1;
}

}  // namespace

bool parseComClientLine(int argc, char** argv, ComClientOptions* options) {
  int i = 1;
  while (i < argc && std::strncmp(argv[i], "--", 2) == 0) {
    int used = parseOwnOption(argc, argv, i, options);
    if (used == 0) used = hq::parseHostOption(kProgram, argc, argv, i, &options->host);
    if (used == 0) std::fprintf(stderr, "%s: unknown option or missing value: %s\n", kProgram, argv[i]);
    if (used <= 0) return false;
    i += used;
  }
  if (i < argc) options->method = argv[i++];
  options->arguments.assign(argv + i, argv + argc);
  if (options->host.help) return true;
  if (options->method.empty() && !options->events) {
    std::fprintf(stderr, "%s: a METHOD or --events is required\n", kProgram);
    return false;
  }
  return hq::hostOptionsConsistent(kProgram, options->host);
}

void printComClientUsage(std::FILE* out) {
  std::fprintf(
      out,
      "usage: hqcomclient [srvhatch's options] [--events] [--com-trace N] [METHOD [ARG...]]\n"
      "Hosts the Server Hatcher in this process as srvhatch does, but makes its ServerHatcher\n"
      "component as a COM client would: the class factory of the registered class,\n"
      "CreateInstance, then METHOD by name through IDispatch (GetIDsOfNames and Invoke), with\n"
      "each ARG read as the type library describes the parameter. The outputs are printed, an\n"
      "array one element a line; a failure prints its HRESULT and error text and exits with 1.\n"
      "  --events           advise a sink on HatcherEvents and LogEvents and print each event as\n"
      "                     one line until SIGINT or SIGTERM (after METHOD, when one is given)\n"
      "  --com-trace N      the COM engine's trace level of CreateInstance: 0 (default) posts\n"
      "                     nothing, 1 a failed creation, 2 every creation's start and end\n"
      "  --help             this text\n"
      "An array argument is one word, its elements separated by commas (\\, a comma, \\\\ a\n"
      "backslash); a UUID is its 36-character text. The last Release ends the component: its\n"
      "ports close and hqcomclient exits with 0. srvhatch --help lists the hosting options\n"
      "(--ldif FILE, --operator-password-file FILE, --log-level LEVEL, ...), which mean the same\n"
      "here. Exit status 2 for a command line that cannot be used.\n");
}

}  // namespace hqcomclient
