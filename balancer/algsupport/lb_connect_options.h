// The connection-option text of a URI to a server instance or a peer's LoadBalance object.
#pragma once

#include <cstdint>

#include "balancer/model/lb_records.h"
#include "hq/status.h"

namespace hq {

// "noredirect,classfactory=CF" followed by ",trustedzel" (processor loaded from XML, or trusted
// peers) or ",user=USER" (user given, or encrypted), and ",encr=E,encrlvl=L" when the endpoint
// names encryption algorithms. *out: a NUL-terminated block of the processor's pool, *outLength its
// units. HQ_E_NOMEM, or the formatter's status.
Status lbalgBuildConnectOptions(LbEndpoint* endpoint, const char16_t* user, uint64_t userLength,
                                const char16_t* classFactory, uint64_t classFactoryLength,
                                char16_t** out, uint64_t* outLength);

}  // namespace hq
