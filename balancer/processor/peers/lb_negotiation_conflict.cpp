// Two peers that each took the other as parent settle it by one rule both apply alike: the peer
// whose published name sorts lower (case-sensitive, unit by unit) is the parent.
#include "balancer/processor/peers/lb_negotiation.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// Whether the local name sorts before the parent's over the local name's length; a parent name
// that ends first sorts before every unit.
bool localSortsFirst(const RuxString* local, const RuxString* parent) {
  const uint32_t localLength = local ? local->units() : 0;
  const uint32_t parentLength = parent ? parent->units() : 0;
  for (uint32_t i = 0; i < localLength; ++i) {
    if (i >= parentLength) return false;
    const auto l = uint16_t(local->text()[i]);
    const auto p = uint16_t(parent->text()[i]);
    if (l != p) return l < p;
  }
  return false;
}

}  // namespace

void lbClusterResolveConflict(LbCluster* cluster) {
  Logger* logger = cluster->processor->runtimeLogger;
  HQ_LOG_TEXT(logger, LOG_DEBUG,
              "Remote peer told this load balancing peer to connect back to itself, resolving conflict.");
  LbPeer* parent = cluster->parentPeer;
  if (!parent || !cluster->localPeer) return;
  if (!localSortsFirst(cluster->localPeer->publishedName, parent->publishedName)) {
    HQ_LOG_TEXT(logger, LOG_DEBUG, "The remote peer will become the parent peer");
    return;
  }
  HQ_LOG_TEXT(logger, LOG_DEBUG, "This peer will become the parent peer");
  cluster->parentPeer = nullptr;
  lbPeerDisconnect(parent, nullptr);
}

}  // namespace hq
