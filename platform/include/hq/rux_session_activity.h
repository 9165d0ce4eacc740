// What a session's calls from launched servers leave behind: when the session was last active,
// how long its calls ran, how many it made, and the session state that refuses them. Calls of one
// session run on several threads at once, so every figure is an atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace hq {

class Logger;

// Session states in which the calls of launched servers are refused.
inline constexpr uint32_t RUX_SESSION_REFUSING_4 = 4;
inline constexpr uint32_t RUX_SESSION_REFUSING_8 = 8;

struct RuxSessionActivity {
  std::atomic<double> lastActivity{0};  // seconds on the kernel clock (hqTimeNowAdj)
  std::atomic<double> busy{0};          // seconds; calls add whole milliseconds
  std::atomic<uint64_t> calls{0};
  // Whether the session has a state, fixed before its first call: without one nothing is refused.
  bool hasState = false;
  std::atomic<uint32_t> state{0};
  Logger* logger = nullptr;             // the session's runtime logger: refusals are written there
};

}  // namespace hq
