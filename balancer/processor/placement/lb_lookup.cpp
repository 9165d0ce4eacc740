// Finding a connection or process instance by its key.
#include "balancer/processor/placement/lb_lookup.h"

#include "hatcher/config/logical_server_def.h"
#include "hq/host_map.h"
#include "runtime/unicode/case_map.h"

namespace hq {

namespace {

struct Part {
  const char16_t* text = nullptr;
  uint64_t length = 0;
  bool present() const { return length > 0; }
};

// The parts of "first_!second_#third": first before "_!", second up to "_#" (or the rest), third
// after "_#". A part that would be empty is absent.
struct Key {
  Part first, second, third;
};

uint64_t findMarker(const char16_t* text, uint64_t length, char16_t mark) {
  for (uint64_t i = 0; i + 1 < length; ++i)
    if (text[i] == u'_' && text[i + 1] == mark) return i;
  return length;
}

Key splitKey(const char16_t* key, uint64_t length) {
  Key parts;
  if (!key) return parts;
  const char16_t* rest = key;
  uint64_t restLength = length;
  uint64_t bang = findMarker(key, length, u'!');
  if (bang < length) {
    parts.first = {key, bang};
    rest = key + bang + 2;
    restLength = length - bang - 2;
  }
  uint64_t hash = findMarker(rest, restLength, u'#');
  if (hash < restLength) {
    parts.third = {rest + hash + 2, restLength - hash - 2};
    restLength = hash;
  }
  parts.second = {rest, restLength};
  return parts;
}

bool equalNoCase(const RuxString* text, Part part) {
  return text && hqStrEqualNoCase16(text->text(), text->units(), part.text, part.length);
}

bool peerMatches(const LbConnInst* instance, Part peerPart) {
  const LbPeer* peer = instance->peer;
  return peer && (equalNoCase(peer->name, peerPart) || equalNoCase(peer->publishedName, peerPart));
}

bool endpointMatches(const LbConnInst* instance, Part endpointPart) {
  return instance->endpoint && equalNoCase(instance->endpoint->id, endpointPart);
}

// The process instance under instance named by the 36-unit UUID text of the key.
LbConnInst* processInstance(LbConnInst* instance, Part process) {
  if (!instance->processInstances) return nullptr;
  MapNode* node = instance->processInstances->hqMapFind(
      0, process.text, static_cast<uint32_t>(process.length * sizeof(char16_t)));
  return node ? static_cast<LbConnInst*>(node->value) : nullptr;
}

LbConnInst* resolve(LbConnInst* instance, const Key& key) {
  return key.third.present() ? processInstance(instance, key.third) : instance;
}

LbConnInst* findInCluster(const LbCluster* cluster, const Key& key) {
  for (const LbListNode* node = cluster->instances; node; node = node->next) {
    auto* instance = static_cast<LbConnInst*>(node->value);
    if (endpointMatches(instance, key.first) && peerMatches(instance, key.second)) return instance;
  }
  return nullptr;
}

LbConnInst* findAtEndpoint(const LbEndpoint* endpoint, const Key& key) {
  if (!endpoint || !equalNoCase(endpoint->id, key.first)) return nullptr;
  for (LbConnInst* instance : endpoint->instances)
    if (peerMatches(instance, key.second)) return instance;
  return nullptr;
}

}  // namespace

LbConnInst* lbProcessorFindConnInst(LbProcessor* processor, LbCluster* cluster, const char16_t* key,
                                    uint64_t keyLength) {
  Key parts = splitKey(key, keyLength);
  if (!parts.first.present() || !parts.second.present()) return nullptr;
  if (cluster) {
    LbConnInst* found = findInCluster(cluster, parts);
    return found ? resolve(found, parts) : nullptr;
  }
  for (LbCluster* each : processor->clusters) {
    if (LbConnInst* found = findInCluster(each, parts)) return resolve(found, parts);
  }
  return nullptr;
}

LbConnInst* lbFindConnInst(LbProcessor* processor, LbServer* server, const char16_t* key,
                           uint64_t keyLength) {
  LbCluster* cluster = server->cluster;
  if (cluster->definition && cluster->definition->gridLaunch)
    return lbProcessorFindConnInst(processor, cluster, key, keyLength);
  const LbServerDefCopy* definition = server->definition;
  if (!definition || !definition->valid) return nullptr;
  if (definition->logicalServer && !definition->logicalServer->usable) return nullptr;
  Key parts = splitKey(key, keyLength);
  if (!parts.first.present() || !parts.second.present()) return nullptr;
  for (LbEndpoint* endpoint : server->endpoints) {
    if (LbConnInst* found = findAtEndpoint(endpoint, parts)) return resolve(found, parts);
  }
  LbConnInst* found = findAtEndpoint(server->bridgeEndpoint, parts);
  return found ? resolve(found, parts) : nullptr;
}

}  // namespace hq
