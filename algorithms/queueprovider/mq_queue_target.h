// What the poll routine connects to: the queue settings converted into the fixed MQ fields (the
// 8-bit encoding the kernel offers under id 62, UTF-8), each text bounded by its field's size.
#pragma once

#include "algorithms/pickqueue/mq_polling.h"
#include "hq/mqi.h"
#include "hq/status.h"

namespace hq {

class Logger;
class Transcoder;

struct MqQueueTarget {
  MQCHAR48 qmgrName = {};
  MQOD od = {MQOD_DEFAULT};
  MQCD cd = {MQCD_CLIENT_CONN_DEFAULT};
  MQSCO sco = {MQSCO_DEFAULT};
  // Points into this record (channel definition, SSL options): build it in place, never copy it.
  MQCNO cno = {MQCNO_DEFAULT};

  MqQueueTarget() = default;
  MqQueueTarget(const MqQueueTarget&) = delete;
  MqQueueTarget& operator=(const MqQueueTarget&) = delete;
};

// Longest "host(port)" text, in characters, that still leaves room in ConnectionName.
inline constexpr uint64_t kMqConnectionNameMax = 262;

// Fills target from the settings. The channel definition is used (ClientConnPtr) when both a
// queue host and a Channel are given, or always with clientConnection; the SSL options when a
// key repository is given. A failure is logged at ERROR on the logger and returned: the text's
// conversion status for the queue manager or queue, else LB_E_MQ_SETUP_05 to _09.
Status mqtsBuildTarget(const MqQueueSettings& settings, Transcoder* transcoder, bool clientConnection,
                       Logger* logger, MqQueueTarget* target);

// The settings' key repository (SSLKeyRep) into the SSL options, which the connection options then
// point at when one is given: the connection is made over TLS. A repository longer than its field
// is LB_E_MQ_SETUP_09, logged at ERROR.
Status mqtsUseKeyRepository(const MqQueueSettings& settings, Transcoder* transcoder, Logger* logger,
                            MqQueueTarget* target);

// Converts a UTF-16 text (null: none) into a fixed field of `size` bytes, zero-padded; a text
// whose bytes do not fit is HQ_E_BUFFER_TOO_SMALL and leaves the field empty.
Status mqtsToField(Transcoder* transcoder, const char16_t* text, uint64_t length, char* field,
                   uint64_t size);

}  // namespace hq
