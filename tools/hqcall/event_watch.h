// hqcall --events: the component's HatcherEvents and LogEvents, one line per event, until a stop
// signal or the connection's end.
#pragma once

#include <cstdio>
#include <string>

#include "hq/status.h"
#include "platform/rux/transport/class_proxy.h"
#include "platform/rux/transport/remote_connection.h"

namespace hqcall {

// Blocks SIGINT, SIGTERM and SIGUSR1 in the calling thread, so that every thread started later
// leaves them to watchEvents. Call it before the remote-call session starts its threads.
void holdStopSignals();

enum class WatchEnd {
  kStopped,        // SIGINT or SIGTERM
  kLost,           // the connection ended; *why says how
  kRefused,        // a subscription was refused; *why and *what say which
  kOutputFailed,   // a line could not be written
};

// Subscribes to the outgoing interfaces through `proxy`, prints "subscribed" once both are
// taken, then each event's line (eventLine) as it comes, every line flushed, and waits for a stop
// signal or the connection's end. Events that come before "subscribed" follow it in order.
WatchEnd watchEvents(hq::transport::ClassProxy& proxy, hq::transport::RemoteConnection& connection,
                     std::FILE* out, hq::Status* why, std::string* what);

}  // namespace hqcall
