/*
 * Works out the expiry, descriptor and put options of a stop message from the kill wait.
 */
#include "algorithms/queueprovider/mq_stop_message.h"

#include <limits>

namespace hq {

MQLONG mqtsStopExpiry(int64_t killWaitMs) {
  if (killWaitMs <= 0) return MQEI_UNLIMITED;
  // 30000 ms gives 300 + 10 = 310 tenths. The sum is made in 64 bits, so a very long wait is
  // capped below instead of wrapping.
  int64_t tenths = killWaitMs / 100 + 10;
  constexpr int64_t kLargest = std::numeric_limits<MQLONG>::max();
  return MQLONG(tenths < kLargest ? tenths : kLargest);
}

void mqtsStopDescriptor(int64_t killWaitMs, MQMD* md, MQPMO* pmo) {
  *md = MQMD{MQMD_DEFAULT};
  md->MsgType = MQTS_STOP_MSGTYPE;
  md->Priority = kMqStopPriority;
  md->Expiry = mqtsStopExpiry(killWaitMs);
  *pmo = MQPMO{MQPMO_DEFAULT};
  pmo->Options = MQPMO_DEFAULT_CONTEXT;
}

}  // namespace hq
