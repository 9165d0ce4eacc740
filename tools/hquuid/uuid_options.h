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
  bool help = false;
};

// False with *error set when the arguments are not usable.
bool parseOptions(int argc, char** argv, Options* options, std::string* error);

extern const char kUsage[];

}  // namespace hquuid
