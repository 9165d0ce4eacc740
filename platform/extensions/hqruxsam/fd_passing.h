// One message on an AF_UNIX SOCK_SEQPACKET channel carrying a record and, beside it, a descriptor.
#pragma once

#include <cstddef>

#include "hq/status.h"

namespace hq {

// Sends the record (at least one byte) with a duplicate of descriptor (the caller keeps its own).
Status sendWithDescriptor(int channel, int descriptor, const void* record, size_t size);
// Waits for one message. A record longer than capacity is refused (HQ_E_INPUT_TOO_LONG) and any
// descriptor that came with it closed. *descriptor is -1 when the message carried none; a
// received descriptor is close-on-exec. HQ_E_CLOSED when the other end is gone.
Status receiveWithDescriptor(int channel, void* record, size_t capacity, size_t* size,
                             int* descriptor);

}  // namespace hq
