// hquuid: fetches UUIDs from a Server Hatcher's UUID port and prints them, one text line each or
// as the raw 16-byte records.
#include <cstdio>
#include <string>

#include "tools/hquuid/uuid_client.h"
#include "tools/hquuid/uuid_options.h"

namespace {

struct Printer {
  const hquuid::Options* options;
};

void print(const uint8_t uuid[16], void* context) {
  const hquuid::Options& options = *static_cast<Printer*>(context)->options;
  if (options.output == hquuid::Output::Raw) {
    std::fwrite(uuid, 1, 16, stdout);
    return;
  }
  std::string text = hquuid::uuidText(uuid, options.order);
  std::fprintf(stdout, "%s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  hquuid::Options options;
  if (int status = hquuid::parseOptions(argc, argv, &options); status >= 0) return status;
  std::string error;
  Printer printer{&options};
  if (!hquuid::fetchUuids(options, print, &printer, &error)) {
    std::fflush(stdout);
    std::fprintf(stderr, "hquuid: %s\n", error.c_str());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
