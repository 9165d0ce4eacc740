// The poll routine of the queue providers: on its instance's "MQThread" it connects to the queue
// manager, opens the queue, keeps between MinimumSessions and MaximumSessions server sessions
// running by the queue's depth and the Threshold, and at stop puts one stop message per session,
// closes, disconnects, waits for the sessions to end and shuts down the rest.
//
// Safe forms beyond the settings as given:
// - PollingTimeout is at least kMqPollFloorMs, so the loop never spins; with no maximum a
//   Threshold below 1 counts as 1, so the sessions never outnumber the messages waiting.
// - MaximumSessions below 1 means no maximum (mq_polling.h).
// - A failed session start or a warned depth inquiry does not end polling: the queue is polled
//   again after a pause that doubles from PollingTimeout up to kMqRetryPauseBoundMs (or
//   PollingTimeout when longer), and is PollingTimeout again after the next success.
// - At MaximumSessions the depth is still asked every PollingTimeout (no session is started):
//   that look is what finds a broker gone and connects again, so that the sessions' stop
//   messages have a connection when the hatcher stops.
// - A broker away is tried again every few seconds at most (kMqReconnectPauseBoundMs), and the
//   stop connects again once when it finds the connection gone (not open, or broken under a put).
#pragma once

#include <cstdint>

#include "algorithms/pickqueue/mq_polling.h"
#include "algorithms/queueprovider/mq_calls.h"
#include "hq/status.h"

namespace hq {

inline constexpr int64_t kMqPollFloorMs = 1000;
inline constexpr int64_t kMqRetryPauseBoundMs = 60000;
// A broker away is tried again at most this long apart, so that polling goes on within a few
// seconds of its return however long it was away.
inline constexpr int64_t kMqReconnectPauseBoundMs = 5000;

// The pause before the next try to reach a broker away, after a pause of previous ms (0: the
// first): PollingTimeout, doubling, never above kMqReconnectPauseBoundMs.
int64_t mqReconnectPauseMs(int64_t previous, int64_t pollMs);

struct MqPollMode {
  const MqCalls* calls;
  // Always through the channel definition (host, port and channel), as a client of the queue
  // manager; otherwise only when both a queue host and a Channel are given.
  bool clientConnection;
  // The JMS transport: the connection comes from the JMS settings (mq_jms_target.h).
  bool jms = false;
};

// 0, or LB_E_MQ_POLL_ENDED when a step failed.
Status mqtsPollQueue(MqConnInst* instance, const MqPollMode& mode);

}  // namespace hq
