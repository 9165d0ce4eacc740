// A launch that waits for its server to connect back, shared by the launch on a port and the
// class's StartServer. Both hold the configuration lock shared while they wait, so the wait always
// ends, and a server that does not come in time is stopped before it leaves the table.
#pragma once

#include <cstdint>

#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct HatcherState;
struct ServerDef;

// How far a launch that waits came.
enum class ShtcLaunchStage : uint8_t {
  kNotLaunched,   // no launch service or no completion event: nothing was launched
  kLaunchFailed,  // the launch driver failed; nothing was waited for
  kWaited,        // the launched server was waited for
};

struct ShtcLaunchWait {
  uint16_t port;             // a multi-user server's port, or 0
  int32_t waitMilliseconds;  // -1: the definition's launch time-out (60 s when it has none)
  const char16_t* id;        // the server id its messages name
  // Out: nonzero when the server ended before it connected back: the code its end posted (its
  // end reason, else HQ_E_SERVER_ENDED); the result is then that code.
  uint32_t endCode = 0;
  ShtcLaunchStage stage = ShtcLaunchStage::kNotLaunched;
};

// Launches def's server under key (a key whose first 32 bits are zero gets a new one, written
// back) and waits for it: HQ_OK once it connected back. A wait that runs out or fails stops the
// server's process and removes it from the table; a time-out is SHTC_E_LAUNCH_TIMEOUT, logged.
// A completion event that cannot be made is posted to sink as SHTC_E_EVENT_CREATE with wait->id.
Status shtcLaunchAndWait(HatcherState* state, ServerDef* def, ShtcLaunchWait* wait, uint8_t key[16],
                         StatusSink* sink);

// Stops the process of the launched server under key and removes it from the table; false when
// it is no longer there.
bool shtcLaunchedServerDrop(HatcherState* state, const uint8_t key[16]);

}  // namespace hq
