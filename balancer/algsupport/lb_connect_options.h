// The connection-option text of a URI to a server instance or a peer's LoadBalance object, and the
// URI itself, made by the URI extension.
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

// The URI of the object of classFactory reached through endpoint on a machine: the options above
// (without a user) handed to the processor's URI extension with the machine's name and the
// endpoint's port. *out: a NUL-terminated pool text. HQ_E_LISTEN_PARAMS_ACCESS when the options,
// the extension or its text fail (each logged at ERROR on the initialization logger).
Status lbalgBuildConnectUri(LbProcessor* processor, const LbMachine* machine, LbEndpoint* endpoint,
                            const char16_t* classFactory, uint64_t classFactoryLength, LbText* out);

}  // namespace hq
