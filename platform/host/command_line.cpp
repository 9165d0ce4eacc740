#include "platform/host/command_line.h"

#include <cstring>
#include <strings.h>

#include "hq/log_level.h"

namespace hq {
namespace {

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

}  // namespace

void printUsage(std::FILE* out) {
  std::fputs(
      "usage: srvhatch [--ldif FILE] [--name NAME] [--log-level LEVEL] [--log-file FILE] [--help]\n"
      "  --ldif FILE        configuration file (default examples/hatcher.ldif)\n"
      "  --name NAME        the hatcher's own definition (default: the one for this host)\n"
      "  --log-level LEVEL  trace, debug, info (default), warn or error\n"
      "  --log-file FILE    append the log to FILE instead of standard error\n"
      "  --help             this text\n"
      "SIGTERM or SIGINT stops the Server Hatcher. Modules are loaded from $HQ_MODULE_DIR, else\n"
      "from lib/ beside this program's bin/.\n",
      out);
}

bool parseCommandLine(int argc, char** argv, HostOptions* options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(arg, "--help") == 0) {
      options->help = true;
      continue;
    }
    std::string* target = std::strcmp(arg, "--ldif") == 0       ? &options->ldif
                          : std::strcmp(arg, "--name") == 0     ? &options->name
                          : std::strcmp(arg, "--log-file") == 0 ? &options->logFile
                                                                : nullptr;
    bool isLevel = std::strcmp(arg, "--log-level") == 0;
    if ((!target && !isLevel) || !value || !*value) {
      std::fprintf(stderr, "srvhatch: unknown option or missing value: %s\n", arg);
      return false;
    }
    ++i;
    if (target) {
      *target = value;
    } else if (!parseLevel(value, &options->logLevel)) {
      std::fprintf(stderr, "srvhatch: unknown log level %s\n", value);
      return false;
    }
  }
  return true;
}

}  // namespace hq
