// The command line of hquuid.
#pragma once

#include <cstdint>
#include <string>

namespace hquuid {

enum class ByteOrder { Little, Big };
enum class Output { Text, Raw };

struct Options {
  std::string host = "localhost";
  std::string port;
  uint32_t count = 1;
  ByteOrder order = ByteOrder::Little;
  Output output = Output::Text;
};

// -1 when the program goes on with the options; else the status it ends with at once (after
// --help or --version, or a command line that cannot be used, said on standard error).
int parseOptions(int argc, char** argv, Options* options);

extern const char kUsage[];

}  // namespace hquuid
