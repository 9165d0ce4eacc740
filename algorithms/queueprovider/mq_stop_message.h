// The message that ends one server session: put on the polled queue at stop, read by a server
// whose ZELQSID is the id after "OBJMQ_STOP:".
#pragma once

#include <cstdint>

#include "hq/mqi.h"

namespace hq {

inline constexpr MQLONG MQTS_STOP_MSGTYPE = 999999998;
inline constexpr MQLONG kMqStopPriority = 9;
inline constexpr char kMqStopPrefix[] = "OBJMQ_STOP:";
// The body's field: the prefix and the session id in the 8-bit encoding must fit.
inline constexpr uint64_t kMqStopBodySize = 204;

// Expiry in tenths of a second for a kill wait in milliseconds: kill/100 + 10, the largest MQLONG
// when that does not fit; MQEI_UNLIMITED for a kill wait of 0 or below.
MQLONG mqtsStopExpiry(int64_t killWaitMs);

// The descriptor and put options of a stop message: the defaults with MsgType, Priority and
// Expiry set, and the default-context option.
void mqtsStopDescriptor(int64_t killWaitMs, MQMD* md, MQPMO* pmo);

}  // namespace hq
