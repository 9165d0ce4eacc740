// The command line of srvhatch.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace hq {

struct HostOptions {
  std::string ldif = "examples/hatcher.ldif";
  std::string name;      // the hatcher's own definition; empty: the one for this host
  std::string logFile;   // empty: standard error
  uint32_t logLevel = 4; // LOG_INFO
  bool help = false;
};

// False (with the reason on standard error) for an unknown option, a missing value or an unknown
// level.
bool parseCommandLine(int argc, char** argv, HostOptions* options);
void printUsage(std::FILE* out);

}  // namespace hq
