// The connection-option text of a URI to a server instance or a peer's LoadBalance object, and the
// URI itself, made by the URI extension.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/status.h"

namespace hq {

// "noredirect,classfactory=CF" followed by ",trustedzel" (processor loaded from XML, or trusted
// peers) or ",user=USER" (user given, or encrypted), and ",encr=E,encrlvl=L" when the endpoint
// names encryption algorithms. Every value is written encoded (lbalgEncodeValue). *out: a
// NUL-terminated block of the processor's pool, *outLength its units. HQ_E_NOMEM.
Status lbalgBuildConnectOptions(LbEndpoint* endpoint, const char16_t* user, uint64_t userLength,
                                const char16_t* classFactory, uint64_t classFactoryLength,
                                char16_t** out, uint64_t* outLength);

// A value of an option or credential text as it is written there: '%', ',', '=' and the blank
// become "%25", "%2C", "%3D" and "%20", so that no value can end its own field or make another
// (a list of encryption algorithms, a password holding " pass="). Writes at out, which has room
// for lbalgEncodedLength units, and returns the end of what it wrote.
uint64_t lbalgEncodedLength(const char16_t* text, uint64_t length);
char16_t* lbalgEncodeValue(const char16_t* text, uint64_t length, char16_t* out);

// The URI of the object of classFactory reached through endpoint on a machine: the options above
// (without a user) handed to the processor's URI extension with the machine's name and the
// endpoint's port. *out: a NUL-terminated pool text. HQ_E_LISTEN_PARAMS_ACCESS when the options,
// the extension or its text fail (each logged at ERROR on the initialization logger).
Status lbalgBuildConnectUri(LbProcessor* processor, const LbMachine* machine, LbEndpoint* endpoint,
                            const char16_t* classFactory, uint64_t classFactoryLength, LbText* out);

}  // namespace hq
