// What every session of the process reports about its host: the names it answers to, the mode
// word and the session options. Set by the hosting program before the first context is bound;
// until then the host's names are the machine's host name.
#pragma once

#include <cstdint>
#include <mutex>

#include "hq/rux.h"

namespace hq::rux {

class SessionSettings {
 public:
  // HQ_E_INVALID_ARG for an empty host name or one that repeats another (without regard to case).
  Status set(const RuxSessionSettings& settings);

  uint32_t hostNameCount();
  // Null past the last name. The text stays valid until the next set.
  const char16_t* hostName(uint32_t index, uint32_t* length);
  uint32_t securityMode();
  // Null when the option is not set; names compare without regard to ASCII case.
  const char16_t* option(const char16_t* name, uint32_t nameLength, uint32_t* length);

 private:
  // The machine's host name when none was given (or "localhost" when it has none); called under
  // the lock.
  void fillDefault();

  std::mutex lock_;
  RuxSessionSettings settings_;
};

}  // namespace hq::rux
