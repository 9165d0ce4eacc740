// The user-to-host affinity: a user keeps going to the instance it was first sent to while that
// instance takes clients; a new user goes to the machine that holds the fewest users. The user is
// the caller's authenticated identity whenever the host establishes one: a user named by the
// request (its one text, which other algorithms read as a resource) only decides where no
// identity is known, so a client cannot place itself on another user's host by naming that user.
#include <climits>
#include <string>

#include "algorithms/pickgrid/grid_choice.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The user the request is placed for.
Status whoAsks(GridAlgorithm* algorithm, const LbRequestParams* request, std::u16string* user) {
  LbProcessor* processor = algorithm->processor;
  const bool named = request && request->resource && request->resourceLength > 0;
  const std::u16string asked = named ? std::u16string(request->resource, request->resourceLength) : std::u16string();
  if (processor->checkPeerIdentity) {
    std::u16string caller;
    if (lbalgGetUserName(processor, &caller) == HQ_OK) {
      if (named && asked != caller)
        HQ_LOG_TEXT(algorithm->logger, LOG_WARN,
                    "The request names user %s, but the caller is %s: the caller's identity decides the host.",
                    asked.c_str(), caller.c_str());
      *user = caller;
      HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "Using user %s from client request.", user->c_str());
      return HQ_OK;
    }
  }
  if (named) {
    *user = asked;
    HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "Using user %s from request parms.", user->c_str());
    return HQ_OK;
  }
  if (Status status = lbalgGetUserName(processor, user)) return status;
  HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "Using user %s from client request.", user->c_str());
  return HQ_OK;
}

// The user's mapped instance while it takes clients (one more client counted); a mapping whose
// instance no longer does is dropped.
LbConnInst* knownHost(GridAlgorithm* algorithm, GridCluster* cluster, const std::u16string& user) {
  HostMap* map = cluster->userMap;
  MapNode* node = map->hqMapFind(HQ_MAP_HOLD, user.data(), uint32_t(user.size() * sizeof(char16_t)));
  if (!node) return nullptr;
  auto* entry = static_cast<GridUserEntry*>(node->value);
  entry->references.fetch_add(1);
  LbConnInst* instance = entry->instance;
  const std::u16string_view host = gridHostOf(instance);
  HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "User found, directing to host %.*s for grid request.", int(host.size()),
              host.data());
  if (gridAvailableNow(instance)) {
    map->hqMapUnhold(node);
    return instance;
  }
  HQ_LOG_TEXT(algorithm->logger, LOG_INFO, "Host %.*s is not accepting clients. Redirecting %s to a new host.",
              int(host.size()), host.data(), user.c_str());
  map->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
  return nullptr;
}

// The available candidate of a peer this hatcher reaches (its own, or one it holds an interface
// of, never a grid peer) on the machine with the fewest users; the first with none ends the search.
LbConnInst* leastUsedMachine(GridAlgorithm* algorithm, LbListNode* candidates) {
  LbConnInst* best = nullptr;
  int64_t fewest = INT64_MAX;
  for (LbListNode* node = candidates; node; node = node->next) {
    auto* instance = static_cast<LbConnInst*>(node->value);
    const LbPeer* peer = instance->peer;
    if (!peer || peer->grid || !(peer->isLocal || peer->remote) || !gridAvailableNow(instance)) continue;
    const GridAliasData* record = gridMachineRecord(instance, algorithm);
    const int64_t users = record ? record->userCount.load() : 0;
    if (users < fewest) {
      best = instance;
      fewest = users;
    }
    if (fewest <= 0) break;
  }
  return best;
}

}  // namespace

Status lsfChooseByUser(GridAlgorithm* algorithm, GridCluster* cluster, const LbRequestParams* request,
                       LbListNode* candidates, LbConnInst** chosen) {
  *chosen = nullptr;
  // Alone, the cluster's users all run here.
  if (cluster->children.count <= 0) {
    for (LbListNode* node = candidates; node; node = node->next) {
      auto* instance = static_cast<LbConnInst*>(node->value);
      if (instance->peer && instance->peer->isLocal && gridAvailableNow(instance)) {
        *chosen = instance;
        return HQ_OK;
      }
    }
    return LB_E_NO_HOST_FOR_REQUEST;
  }
  if (!cluster->userMap) return LB_E_NO_HOST_FOR_REQUEST;
  std::u16string user;
  if (Status status = whoAsks(algorithm, request, &user)) return status;
  HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "Looking up user %s to determine where grid request should be sent.",
              user.c_str());
  if (LbConnInst* known = knownHost(algorithm, cluster, user)) {
    *chosen = known;
    return HQ_OK;
  }
  LbConnInst* instance = leastUsedMachine(algorithm, candidates);
  if (!instance) return LB_E_NO_HOST_FOR_REQUEST;
  if (Status status = gridMapUser(algorithm, cluster, user, instance)) return status;
  *chosen = instance;
  return HQ_OK;
}

}  // namespace hq
