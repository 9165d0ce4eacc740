// The command line of hqcall.
#pragma once

#include <string>
#include <vector>

#include "runtime/cli/command_line.h"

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
};

// -1 when the program goes on with the options; else the status it ends with at once (after
// --help or --version, or a command line that cannot be used, said on standard error as the
// program's). Options come before METHOD; what follows METHOD is its arguments, whatever they
// look like. --events takes no METHOD. The program stops its options at the first operand.
int parseOptions(const hq::cli::Program& program, int argc, char** argv, Options* options);

extern const char kUsage[];

}  // namespace hqcall
