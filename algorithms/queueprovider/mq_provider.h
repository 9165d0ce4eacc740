// The object a queue provider module's entry returns: made in the provider's own pool, which its
// destroy ends, and handing out the module's poll routine.
#pragma once

#include "algorithms/pickqueue/mq_polling.h"
#include "hq/extension.h"

namespace hq {

// The provider for `name` (8-bit) with the routine, in a new pool "LBMQT: Ext Pool"; null once
// HQ_E_NOMEM is posted to the loading call's sink (severity 4), with nothing left allocated.
MqProvider* mqtsProviderEntry(ExtContext* context, const char* name, MqPollRoutine routine);

}  // namespace hq
