// Finding a connection or process instance by its key.
#include "balancer/processor/placement/lb_lookup.h"

#include <cstring>

#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/model/records/lb_record_reads.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_map.h"
#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {

namespace {

// Either name will do, so a key may use the peer's own name or its published one. An instance
// without a peer matches no key.
bool peerMatches(const LbConnInst* instance, LbKeyPart peerPart) {
  const LbPeer* peer = instance->peer;
  return peer && (lbKeyPartEquals(peer->name, peerPart) || lbKeyPartEquals(peer->publishedName, peerPart));
}

// Where "_" followed by mark starts, or length. Every request splits each of its keys, so four
// units are passed over at a time where none is '_'.
uint64_t findMarker(const char16_t* text, uint64_t length, char16_t mark) {
  uint64_t i = 0;
  // The word test may let a block through that holds no marker, so a hit is settled unit by unit
  // and the scan then moves on. A '_' in a block's last unit is checked against the first unit of
  // the next block: in "ep1_!p" the '_' is at 3 and the '!' at 4, and 3 is returned.
  for (; i + 4 <= length; i += 4) {
    uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    if (!lbMayHoldUnderscore(word)) continue;
    for (uint64_t at = i; at < i + 4; ++at)
      if (text[at] == u'_' && at + 1 < length && text[at + 1] == mark) return at;
  }
  // The up to three units left over. A '_' as the very last unit starts no marker, and an empty
  // text returns its length, 0.
  for (; i + 1 < length; ++i)
    if (text[i] == u'_' && text[i + 1] == mark) return i;
  return length;
}

// The process instance under instance named by the 36-unit UUID text of the key.
LbConnInst* processInstance(LbConnInst* instance, LbKeyPart process) {
  if (!instance->processInstances) return nullptr;
  // The map takes the key's size in bytes, not units: a 36-unit UUID is 72 bytes.
  MapNode* node = instance->processInstances->hqMapFind(
      0, process.text, static_cast<uint32_t>(process.length * sizeof(char16_t)));
  return node ? static_cast<LbConnInst*>(node->value) : nullptr;
}

LbConnInst* findInCluster(const LbCluster* cluster, const LbInstanceKey& key) {
  for (const LbListNode* node = cluster->instances; node; node = node->next) {
    auto* instance = static_cast<LbConnInst*>(node->value);
    if (lbInstanceKeyMatches(instance, key)) return instance;
  }
  return nullptr;
}

// The endpoint id is compared once for the whole list, which leaves only peer names to check per
// instance. A null endpoint is allowed, so callers need not test for one.
LbConnInst* findAtEndpoint(const LbEndpoint* endpoint, const LbInstanceKey& key) {
  if (!endpoint || !lbKeyPartEquals(endpoint->id, key.endpoint)) return nullptr;
  for (LbConnInst* instance : endpoint->instances)
    if (peerMatches(instance, key.peer)) return instance;
  return nullptr;
}

}  // namespace

Status lbLookupNotFound(LbProcessor* processor, CallCtx* ctx, const RuxString* name) {
  HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, LB_MSG_CLUSTER_NOT_FOUND, lbTextOf(name));
  return lbalgFailCall(ctx, HQ_E_INVALID_ARG);
}

// Names mostly come back as they were given: the same units are found equal without the case table.
bool lbKeyPartEquals(const RuxString* text, LbKeyPart part) {
  // Equal lengths are required first, which also keeps the unit comparison within both texts. An
  // empty text equals an absent part, so lookups reject incomplete keys beforehand.
  if (!text || text->units() != part.length) return false;
  return lbSameUnits(text->text(), part.text, part.length) ||
         hqStrEqualNoCase16(text->text(), text->units(), part.text, part.length);
}

// The parts of "endpoint_!peer_#process": endpoint before "_!", peer up to "_#" (or the rest),
// process after "_#". A part that would be empty is absent.
LbInstanceKey lbSplitInstanceKey(const char16_t* key, uint64_t length) {
  LbInstanceKey parts;
  if (!key) return parts;
  const char16_t* rest = key;
  uint64_t restLength = length;
  uint64_t bang = findMarker(key, length, u'!');
  // Without "_!" the endpoint stays absent and the key is incomplete. "ep_!a_#b" has its marker at
  // 2, so the rest starts at 4 and is 4 units long.
  if (bang < length) {
    parts.endpoint = {key, bang};
    rest = key + bang + 2;
    restLength = length - bang - 2;
  }
  // Only the text after "_!" is searched, so a "_#" inside the endpoint id splits nothing.
  uint64_t hash = findMarker(rest, restLength, u'#');
  if (hash < restLength) {
    // Taken before restLength is cut down to the peer's length. For the rest "a_#b", hash is 1:
    // the process is the 1 unit at 3, and the peer keeps 1 unit.
    parts.process = {rest + hash + 2, restLength - hash - 2};
    restLength = hash;
  }
  parts.peer = {rest, restLength};
  return parts;
}

bool lbInstanceKeyMatches(const LbConnInst* instance, const LbInstanceKey& key) {
  return instance->endpoint && lbKeyPartEquals(instance->endpoint->id, key.endpoint) &&
         peerMatches(instance, key.peer);
}

LbConnInst* lbInstanceKeyResolve(LbConnInst* instance, const LbInstanceKey& key) {
  // A key ending in a bare "_#" has no process part and gives the connection instance itself.
  return key.process.present() ? processInstance(instance, key.process) : instance;
}

LbConnInst* lbProcessorFindConnection(LbProcessor* processor, const LbInstanceKey& key) {
  if (!key.complete()) return nullptr;
  for (LbCluster* each : processor->clusters) {
    if (LbConnInst* found = findInCluster(each, key)) return found;
  }
  return nullptr;
}

LbConnInst* lbProcessorFindConnInst(LbProcessor* processor, LbCluster* cluster, const char16_t* key,
                                    uint64_t keyLength) {
  LbInstanceKey parts = lbSplitInstanceKey(key, keyLength);
  if (!parts.complete()) return nullptr;
  LbConnInst* found = cluster ? findInCluster(cluster, parts) : lbProcessorFindConnection(processor, parts);
  // The first match settles the search: if its process is not registered, no later instance of the
  // same name is tried.
  return found ? lbInstanceKeyResolve(found, parts) : nullptr;
}

LbConnInst* lbFindConnInst(LbProcessor* processor, LbServer* server, const char16_t* key,
                           uint64_t keyLength) {
  LbCluster* cluster = server->cluster;
  // Decided before the server's definition is looked at, so the validity checks below do not apply
  // to a cluster launched on the grid.
  if (cluster->definition && cluster->definition->gridLaunch)
    return lbProcessorFindConnInst(processor, cluster, key, keyLength);
  const LbServerDefCopy* definition = server->definition;
  if (!definition || !definition->valid) return nullptr;
  if (definition->logicalServer && !definition->logicalServer->usable) return nullptr;
  LbInstanceKey parts = lbSplitInstanceKey(key, keyLength);
  if (!parts.complete()) return nullptr;
  for (LbEndpoint* endpoint : server->endpoints) {
    if (LbConnInst* found = findAtEndpoint(endpoint, parts)) return lbInstanceKeyResolve(found, parts);
  }
  LbConnInst* found = findAtEndpoint(server->bridgeEndpoint, parts);
  return found ? lbInstanceKeyResolve(found, parts) : nullptr;
}

}  // namespace hq
