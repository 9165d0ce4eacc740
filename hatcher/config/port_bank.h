// The port bank of a configuration: ports handed out for reconnect listens, held as pointers to
// the slots of HatcherConfig::portBankPorts in an hqequ queue. A slot's pointer is in the queue
// exactly while its port is free.
#pragma once

#include <cstdint>

#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct HatcherConfig;

// Makes the queue (when count is not 0 and none exists) and the slot array of count ports.
// HQ_E_NOMEM (logged at ERROR) when either cannot be made.
Status shtcPortBankCreate(HatcherConfig* config, int32_t count, StatusSink* sink);

// Fills slot index (in connection order) with port and puts it into the bank. A port 0 (a connection without Port) is not a
// port a client can reconnect to: it is logged at WARN and left out of the queue.
Status shtcPortBankAdd(HatcherConfig* config, int32_t index, uint16_t port);

// A free slot, or null when every port is out (or there is no bank). The port is *slot.
uint32_t* shtcPortBankTake(HatcherConfig* config);

// Gives a taken slot back.
Status shtcPortBankReturn(HatcherConfig* config, uint32_t* slot);

// Destroys the queue and frees the slot array.
void shtcPortBankDestroy(HatcherConfig* config);

}  // namespace hq
