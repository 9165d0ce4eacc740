// The configuration cycle of the Server Hatcher: a load makes the state's configuration whole,
// the destroy entry takes it apart again. Both run with the state's refreshGate held.
#pragma once

#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

struct HatcherCallbacks;
struct HatcherConfig;
struct HatcherState;

// Configuration source kinds (HatcherState::sourceKind); 4 and any unknown kind use the pending
// definitions as they stand.
inline constexpr uint32_t SHTC_SOURCE_NONE = 0;
inline constexpr uint32_t SHTC_SOURCE_LDIF = 1;
inline constexpr uint32_t SHTC_SOURCE_LDAP = 2;
inline constexpr uint32_t SHTC_SOURCE_LDAP_TEXT = 3;
inline constexpr uint32_t SHTC_SOURCE_METADATA_DEFAULT = 4;
inline constexpr uint32_t SHTC_SOURCE_METADATA = 5;

// Reads the source, builds the configuration, opens and starts its listen ports. The new
// configuration is the state's from the moment its record exists. A load that fails takes it
// back from the state under the configuration lock and destroys it: the state has no
// configuration afterwards, and nothing of the failed one serves.
Status shtcConfigLoad(HatcherState* state, CallCtx* context);

// The destroy entry of a configuration: closes its ports, releases what it holds and destroys
// its pool; the state has no configuration afterwards.
Status shtcConfigFree(HatcherConfig* config);

// The callback block's beginStop: begins the stop of the configuration's load-balancing processor,
// if there is one, so that its waiting clients end before the host's connections do. The free
// begins it again and finds it stopping.
void shtcCbBeginStop(HatcherCallbacks* block, StatusSink* sink);

// Starts every port of the configuration that is not listening yet, each as a load starts it (one
// client at a time on a port with a port lock outside load balancing), and tells in *serving
// whether some port has something to serve: a Bridge port with servers, or the UUID service. With
// stopAtFailure the first port that cannot start ends the walk with its status; without, such a
// port is passed over.
Status shtcConfigListenersStart(HatcherConfig* config, bool stopAtFailure, bool* serving);

// Makes sure the load-balancing processor runs for the configuration's clusters.
Status shtcLbCheck(HatcherConfig* config, CallCtx* context);

}  // namespace hq
