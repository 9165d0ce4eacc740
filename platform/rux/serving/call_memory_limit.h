// How much memory the remote calls in flight may hold: srvhatch hands the process's bound over as
// a named value, and each connection gets a share of it.
#pragma once

#include <cstddef>

#include "platform/rux/transport/remote_connection.h"

namespace hq {
class HostKernel;
}

namespace hq::rux {

// Mebibytes, decimal text from 1 up; without it the transport's defaults stay.
inline constexpr char16_t kCallMemoryLimitValue[] = u"RUX.CALLMEMORYLIMIT";

// `options` with the call-bytes bounds the kernel's named value sets: the process's bound, and a
// connection's, which is a quarter of it but never above 64 MiB, so that one connection cannot
// take the whole process's share alone.
transport::ConnectionOptions withCallMemoryLimit(HostKernel* kernel,
                                                 transport::ConnectionOptions options);

}  // namespace hq::rux
