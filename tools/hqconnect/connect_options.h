// The command line of hqconnect.
#pragma once

#include <cstdint>
#include <string>

namespace hqconnect {

struct Options {
  std::string host;
  std::string port;
  std::string server;
  std::string user;
  std::string passwordFile;
  bool tls = false;
  std::string caFile;
  uint8_t version = 2;
  bool help = false;
};

// False with *error set when the arguments are not usable.
bool parseOptions(int argc, char** argv, Options* options, std::string* error);

extern const char kUsage[];

}  // namespace hqconnect
