/*
 * Turns the hquuid command line into Options, with the shared command line parser doing the
 * splitting and callbacks checking the values. Checks that need the whole line, such as the
 * required port, come after the parse.
 */
#include "tools/hquuid/uuid_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/cli/command_line.h"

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
    "  -h, --help          this text\n"
    "  --version           the program's version\n";

namespace {

// Sets *count only on success, so a refused value leaves the default in place.
bool parseCount(const char* text, uint32_t* count) {
  // strtoull would take a sign and wrap a negative number round to a large one, and it reads an
  // empty text as 0.
  if (!*text || *text == '-' || *text == '+') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  // errno catches what overflows 64 bits, *end catches trailing text as in 12x, and the last test
  // catches 4294967296, which fits 64 bits but not the count.
  if (errno || *end || value > UINT32_MAX) return false;
  *count = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

// Returns -1 when the program should go on, else the exit status; main tells them apart by the
// sign.
int parseOptions(int argc, char** argv, Options* options) {
  namespace cli = hq::cli;
  const cli::Program program{"hquuid", kUsage};
  bool raw = false;
  cli::Parsed parsed = cli::parse(
      program,
      {cli::text("host", &options->host), cli::text("port", &options->port), cli::flag("raw", &raw),
       cli::valued("count",
                   [options](const char* value, std::string* error) {
                     if (parseCount(value, &options->count)) return true;
                     *error = std::string("--count takes a number from 0 to 4294967295, not ") + value;
                     return false;
                   }),
       cli::valued("order", [options](const char* value, std::string* error) {
         if (std::strcmp(value, "little") == 0) options->order = ByteOrder::Little;
         else if (std::strcmp(value, "big") == 0) options->order = ByteOrder::Big;
         else *error = std::string("--order is little or big, not ") + value;
         // Success is read from the error text, so this relies on it being empty when the callback
         // starts.
         return error->empty();
       })},
      argc, argv);
  // Comes before the port check, so a run that the parser has already finished is not asked for
  // --port.
  if (parsed.done()) return parsed.exitStatus;
  if (raw) options->output = Output::Raw;
  if (parsed.next < argc) return cli::usageError(program, std::string("unknown argument ") + argv[parsed.next]);
  if (options->port.empty()) return cli::usageError(program, "--port is required");
  return -1;
}

}  // namespace hquuid
