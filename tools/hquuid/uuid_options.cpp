#include "tools/hquuid/uuid_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hquuid {

const char kUsage[] =
    "usage: hquuid --port PORT [--host HOST] [--count N] [--order little|big] [--raw]\n"
    "\n"
    "Asks a Server Hatcher's UUID port for N UUIDs (default 1) in one request.\n"
    "  --host HOST         the hatcher's host (default localhost)\n"
    "  --port PORT         its UUID port (a number or a service name)\n"
    "  --count N           UUIDs wanted, 0 to 4294967295\n"
    "  --order little|big  the byte order the request and reply use (default little)\n"
    "  --raw               write the 16-byte UUIDs as received instead of one text line each\n"
    "  --help              this text\n";

namespace {

bool parseCount(const char* text, uint32_t* count) {
  if (!*text || *text == '-' || *text == '+') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno || *end || value > UINT32_MAX) return false;
  *count = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

bool parseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help") {
      options->help = true;
      return true;
    }
    if (name == "--raw") {
      options->output = Output::Raw;
      continue;
    }
    if (i + 1 == argc) {
      *error = name.rfind("--", 0) == 0 ? name + " needs a value" : "unknown argument " + name;
      return false;
    }
    const char* value = argv[++i];
    if (name == "--host") {
      options->host = value;
    } else if (name == "--port") {
      options->port = value;
    } else if (name == "--count") {
      if (!parseCount(value, &options->count)) {
        *error = std::string("--count takes a number from 0 to 4294967295, not ") + value;
        return false;
      }
    } else if (name == "--order") {
      if (std::strcmp(value, "little") == 0) options->order = ByteOrder::Little;
      else if (std::strcmp(value, "big") == 0) options->order = ByteOrder::Big;
      else {
        *error = std::string("--order is little or big, not ") + value;
        return false;
      }
    } else {
      *error = "unknown argument " + name;
      return false;
    }
  }
  if (options->port.empty()) {
    *error = "--port is required";
    return false;
  }
  return true;
}

}  // namespace hquuid
