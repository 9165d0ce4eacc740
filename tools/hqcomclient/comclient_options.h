// The command line of hqcomclient: srvhatch's options for the configuration, its secrets and the
// rest of the hosting, then its own, then the method and its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/command_line.h"

namespace hqcomclient {

struct ComClientOptions {
  hq::HostOptions host;
  bool events = false;    // advise both event interfaces and print events until SIGINT
  uint32_t comTrace = 0;  // the engine's trace level of CreateInstance (0 to 2)
  std::string method;     // empty: none (events only)
  std::vector<std::string> arguments;
};

// -1 when the program goes on with the options, else the status it ends with at once (after
// --help or --version, or a command line that cannot be used, said on standard error: an unknown
// option, a missing value, options that do not go together, or neither a method nor --events).
// The first word that is not an option is the method; every word after it is one of its
// arguments.
int parseComClientLine(int argc, char** argv, ComClientOptions* options);
const char* comClientUsage();

}  // namespace hqcomclient
