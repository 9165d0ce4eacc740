// The services' times: seconds since the Unix epoch by the system clock, as the runtime's date
// values count them.
#pragma once

#include <chrono>

namespace hq::rux {

inline double secondsNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace hq::rux
