// What one served connection may make the process hold, from the named values srvhatch hands
// over: the memory of its calls (call_memory_limit.h), the threads its calls run on, and how long
// a frame may take to arrive once it began.
#pragma once

#include "platform/rux/transport/remote_connection.h"

namespace hq {
class HostKernel;
}

namespace hq::rux {

// Calls running or waiting for a thread in the whole process, decimal text from 1 up; a caller
// (one user over all of its connections) takes a quarter of them at most, never fewer than 8.
inline constexpr char16_t kCallThreadsValue[] = u"RUX.CALLTHREADS";
// Seconds; the listener's deadline of a first message is also a frame's once it began.
inline constexpr char16_t kFrameTimeoutValue[] = u"LISTENER.FIRSTMESSAGETIMEOUT";

transport::ConnectionOptions withCallLimits(HostKernel* kernel,
                                            transport::ConnectionOptions options);

}  // namespace hq::rux
