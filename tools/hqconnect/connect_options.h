// The command line of hqconnect.
#pragma once

#include <cstdint>
#include <string>

namespace hqconnect {

struct Options {
  std::string host;
  std::string port;
  std::string server;
  std::string application;
  std::string user;
  std::string passwordFile;
  bool tls = false;
  std::string caFile;
  uint8_t version = 2;
};

// -1 when the program goes on with the options; else the status it ends with at once (after
// --help or --version, or a command line that cannot be used, said on standard error).
int parseOptions(int argc, char** argv, Options* options);

extern const char kUsage[];

}  // namespace hqconnect
