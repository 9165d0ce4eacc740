// Beyond the MQI: the words behind the last reason code. A reason code says what failed, not
// where (which settings line, which broker, what the broker said); callers put this text beside
// the code in their log line.
#pragma once

namespace hq::mqi {

// What the last call of this thread that did not end with MQCC_OK met, or "" after a call that
// did. Valid until the thread's next call.
const char* lastErrorText();

}  // namespace hq::mqi
