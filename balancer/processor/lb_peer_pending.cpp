// Entries of the peer protocol whose code has not landed yet: each answers HQ_E_NOT_SUPPORTED.
// Every block goes when its own file takes its place; the file goes with the last one.
#include "balancer/algsupport/lb_peer_messages.h"
#include "balancer/algsupport/lb_remote_calls.h"
#include "balancer/processor/lb_peer_protocol.h"

namespace hq {

// lb_remote_calls.cpp
Status lbalgRemoteCall(LbPeer*, CallCtx*, uint32_t, const LbRemoteArgs&, LbRemoteAnswer*) {
  return HQ_E_NOT_SUPPORTED;
}
void lbalgRemoteAnswerFree(LbProcessor*, LbRemoteAnswer*) {}
uint32_t lbalgLoadBalanceVersion(RuxInterface*) { return 2; }

// lb_negotiat*.cpp, lb_peer_caller.cpp
Status lbProcessorAddLoadBalancer(LbProcessor*, CallCtx*, const RuxString*, RuxInterface*) {
  return HQ_E_NOT_SUPPORTED;
}
Status lbClusterLinkPeer(LbCluster*, CallCtx*, LbPeer*, RuxInterface*, uint8_t) {
  return HQ_E_NOT_SUPPORTED;
}
Status lbClusterSetParent(LbCluster*, CallCtx*, LbPeer*, RuxInterface*) {
  return HQ_E_NOT_SUPPORTED;
}
Status lbClusterNegotiate(LbProcessor*, LbCluster*) { return HQ_E_NOT_SUPPORTED; }
void lbClusterResolveConflict(LbCluster*) {}
uint8_t lbCheckPeerCaller(LbProcessor*, LbCluster*, CallCtx*) { return 0; }
Status lbClusterNotifyConnect(LbCluster*, CallCtx*, LbPeer*) { return HQ_E_NOT_SUPPORTED; }
Status lbSendHostNameUpdate(LbProcessor*, CallCtx*, LbCluster*, uint8_t, LbPeer*) {
  return HQ_E_NOT_SUPPORTED;
}

// lb_reset*.cpp, lb_health*.cpp, lb_refresh*.cpp
Status lbClusterReset(LbCluster*, CallCtx*, const RuxString*) { return HQ_E_NOT_SUPPORTED; }
Status lbClusterCheckHealth(LbProcessor*, LbCluster*, uint64_t*) { return HQ_E_NOT_SUPPORTED; }
Status lbClusterSendNewParent(LbProcessor*, CallCtx*, LbCluster*, LbPeer*, const RuxString*) {
  return HQ_E_NOT_SUPPORTED;
}
Status lbClusterRefresh(LbProcessor*, CallCtx*, LbCluster*) { return HQ_E_NOT_SUPPORTED; }

}  // namespace hq
