// The work behind the class's HatcherInformation slots: what the Server Hatcher can launch
// (defined servers), what it runs under the current configuration (launched servers) and what
// is left from older configurations or closed (abandoned servers), the clusters, and an
// administration object for one launched server or one cluster. With access security on, a
// caller sees only what it owns, administers, or may administer (or read) through the runtime's
// permissions.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

struct Component;
struct HatcherCallbacks;
struct HatcherConfig;
struct LogicalServerDef;
struct RuxInterface;

// The three list methods take a filter: trailing blanks dropped, one pair of enclosing quotes
// (double or single) removed from a filter longer than two units, then compared without case as
// a part of the logical server name or the server name; empty admits every server. Their arrays
// are index-aligned: the elements of one index describe one server. Every array output is null
// after a failure.

// The servers of the configuration's ports (reconnect definitions never), with their class
// (the zero UUID when the definition's class id does not parse).
Status shtcInfoListDefinedServers(Component* component, CallCtx* ctx, RuxString* serverFilter,
                                  RuxArray** logicalServers, RuxArray** serverComponents,
                                  RuxArray** serverClasses);
// The launched servers of the current configuration that have registered, with their process
// owner and server id. A server still starting is waited for; the whole call waits at most
// 500 ms for such servers.
Status shtcInfoListLaunchedServers(Component* component, CallCtx* ctx, RuxString* serverFilter,
                                   RuxArray** logicalServers, RuxArray** serverComponents,
                                   RuxArray** serverClasses, RuxArray** processOwners,
                                   RuxArray** serverIDs);
// The launched servers whose process still exists but that are closed or of an older
// configuration.
Status shtcInfoListAbandonedServers(Component* component, CallCtx* ctx, RuxString* serverFilter,
                                    RuxArray** logicalServers, RuxArray** serverComponents,
                                    RuxArray** serverClasses, RuxArray** processOwners,
                                    RuxArray** serverIDs);
// A SpawnedServer component for the launched server of that id (SHTC_E_SERVER_NOT_FOUND when
// there is none; HQ_E_PERMISSION_DENIED under access security for a caller that may not
// administer it). *retval stays null on every failure.
Status shtcInfoGetSpawnedServer(Component* component, CallCtx* ctx, const RuxUuid* serverID,
                                RuxInterface** retval);
// The entry HatcherCallbacks::serverInformation: the launched server's own ServerInformation,
// reached through a SpawnedServer that the balancer, as part of this hatcher, is handed the
// registration in.
Status shtcCbServerInformation(HatcherCallbacks* block, CallCtx* ctx, const uint8_t serverUuid[16],
                               RuxInterface** out);
// Always HQ_E_NOT_SUPPORTED; *retval stays null.
Status shtcInfoGetPersistentServerAdmin(Component* component, CallCtx* ctx, RuxString* serverComponent,
                                        RuxInterface** retval);
// A ClusterInstance component for the load-balanced logical server of that name or id. Under
// access security only an administrator gets one (HQ_E_PERMISSION_DENIED).
Status shtcInfoGetClusterInstance(Component* component, CallCtx* ctx, RuxString* name,
                                  RuxInterface** retval);
// The names of the load-balanced logical servers, in configuration order. Under access security
// only for an administrator (HQ_E_PERMISSION_DENIED).
Status shtcInfoListClusters(Component* component, CallCtx* ctx, RuxArray** names);

// The logical server whose name, or failing that whose id, equals `name` ignoring case:
// SHTC_E_CLUSTER_NOT_FOUND when none, HQ_E_CLUSTER_UNAVAILABLE when it is not load-balanced
// (*out stays null for both). The caller holds the configuration lock.
Status shtcClusterFind(HatcherConfig* config, const RuxString* name, LogicalServerDef** out);

}  // namespace hq
