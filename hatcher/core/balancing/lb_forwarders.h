// The LoadBalance methods as the Server Hatcher serves them: thin forwarders to the load-balancing
// processor of the current configuration. Each holds the configuration lock shared (tried without
// waiting: SHTC_E_SERVER_UNKNOWN when a refresh holds it) for the processor's call and returns the
// processor's status unchanged; without a processor the call fails with SHTC_E_NO_LB_PROCESSOR.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

struct Component;
struct RuxInterface;

Status shtcLbAddLoadBalancer(Component* component, CallCtx* ctx, RuxInterface* pILoadBalance);
Status shtcLbServerChanged(Component* component, CallCtx* ctx, RuxString* xmlInfo);
// Not served: HQ_E_NOT_SUPPORTED with a processor, SHTC_E_NO_LB_PROCESSOR without one.
Status shtcLbGetServerProperties(Component* component, CallCtx* ctx, RuxString** strXMLServerProperties);
Status shtcLbInfoChanged(Component* component, CallCtx* ctx, RuxString* serverID, int32_t longHint,
                         RuxString* strHint);
Status shtcLbPing(Component* component, CallCtx* ctx, RuxString* hatcherID);
// A copy of the processor's load-balance id.
Status shtcLbGetLoadBalanceId(Component* component, CallCtx* ctx, RuxString** LoadBalanceID);
// `port` is not used: the processor finds the server's port itself.
Status shtcLbHtcStartServer(Component* component, CallCtx* ctx, RuxString* serverID, int32_t port,
                            uint8_t* active, RuxUuid* srvuuid);
Status shtcLbGetResponseTime(Component* component, CallCtx* ctx, RuxString* connID, double* respTime);
Status shtcLbAddClusterLoadBalancer(Component* component, CallCtx* ctx, RuxString* clusterID,
                                    RuxInterface* pILoadBalance);
Status shtcLbGetRedirectInstance(Component* component, CallCtx* ctx, RuxString* clusterID, RuxArray* available,
                                 RuxString** serverID, RuxString** hostname, int32_t* port);
Status shtcLbGetListenPort(Component* component, CallCtx* ctx, RuxString* instID, int32_t* retval);
Status shtcLbGetRedirectInstanceByResource(Component* component, CallCtx* ctx, RuxString* clusterID,
                                           RuxString* resource, RuxArray* available, RuxString** serverID,
                                           RuxString** hostname, int32_t* port);
// The running instances of a load-balanced logical server (by id or name) and their UUIDs, through
// the cluster's adapter; a logical server that is not load-balanced fails the call.
Status shtcLbGetRunningInstances(Component* component, CallCtx* ctx, RuxString* clusterID, RuxArray** running,
                                 RuxArray** uuids);

}  // namespace hq
