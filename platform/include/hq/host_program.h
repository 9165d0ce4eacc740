// The hosting program's service object, through which the Server Hatcher hands the hosting
// program what its configuration says about the process.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

class HostProgram {
 public:
  // The log file named by the configuration (UTF-16, length units).
  virtual Status setLogFile(const char16_t* path, uint32_t length) = 0;  // 14
  // The configuration's Operator port.
  virtual void setOperatorPort(uint16_t port) = 0;                      // 15
  // A yes/no question to whoever runs the program: 1 yes, 0 no.
  virtual uint8_t ask(uint32_t question) = 0;                            // 16

 protected:
  ~HostProgram() = default;
};

}  // namespace hq
