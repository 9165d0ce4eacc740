// The command line of hqcall.
#pragma once

#include <string>
#include <vector>

namespace hqcall {

struct Options {
  std::string socketPath;  // a local socket, or else:
  std::string host;
  std::string port;
  bool tls = false;
  std::string caFile;
  std::string user;
  std::string passwordFile;
  std::string interfaceName;
  std::string method;
  std::vector<std::string> args;
  bool list = false;
  bool events = false;  // subscribe to the component's events instead of calling a method
  bool help = false;
};

// False with *error set when the arguments are not usable. Options come before METHOD; what
// follows METHOD is its arguments, whatever they look like. --events takes no METHOD.
bool parseOptions(int argc, char** argv, Options* options, std::string* error);

extern const char kUsage[];

}  // namespace hqcall
