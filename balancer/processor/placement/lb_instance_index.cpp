#include "balancer/processor/placement/lb_instance_index.h"

#include <algorithm>
#include <cstring>

#include "balancer/model/records/lb_records.h"
#include "balancer/processor/placement/lb_lookup.h"
#include "runtime/unicode/builtin_case.h"

namespace hq {
namespace {

constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15;
constexpr uint64_t kAsciiLanes = 0xff80ff80ff80ff80;  // set in a word of four units when one is not ASCII
constexpr uint64_t kLowerBits = 0x0020002000200020;

// What a unit hashes as: its built-in lower case, and below 128 with the bit 0x20 set as well, which
// an ASCII unit gets at once (its lower case differs from it in that bit alone, and only for a
// letter). Units hqStrEqualNoCase16 finds equal have one lower case, so they hash alike.
uint64_t hashUnit(char16_t unit) {
  const char16_t lower = builtinLower(unit);
  return lower < 128 ? lower | 0x20 : lower;
}

// Four units to a word and one multiply per word, an all-ASCII word without a table: every request
// hashes each of its names, and that is most of what it costs.
uint64_t caselessHash(const char16_t* text, uint64_t count) {
  uint64_t hash = count;
  uint64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    if (word & kAsciiLanes)
      word = hashUnit(text[i]) | hashUnit(text[i + 1]) << 16 | hashUnit(text[i + 2]) << 32 | hashUnit(text[i + 3]) << 48;
    else
      word |= kLowerBits;
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  }
  // The last units as a word too, its empty lanes 0.
  uint64_t tail = 0;
  if (const uint64_t left = count - i) {
    for (uint64_t lane = 0; lane < left; ++lane) tail |= uint64_t(text[i + lane]) << (16 * lane);
    if (tail & kAsciiLanes) {
      tail = 0;
      for (uint64_t lane = 0; lane < left; ++lane) tail |= hashUnit(text[i + lane]) << (16 * lane);
    } else {
      tail |= kLowerBits & ((uint64_t(1) << (16 * left)) - 1);
    }
  }
  hash = (hash ^ tail) * kMultiplier;
  return hash ^ hash >> 32;
}

// Keys whose parts hqStrEqualNoCase16 finds equal hash alike.
uint64_t keyHash(uint64_t endpointHash, uint64_t peerHash) { return endpointHash * kMultiplier ^ peerHash; }

// A published name the same as the name (mostly a copy of it) would only repeat the name's slot
// further along the same probe.
bool distinctPublishedName(const LbPeer* peer) {
  const RuxString* published = peer->publishedName;
  return published && !lbKeyPartEquals(peer->name, LbKeyPart{published->text(), published->units()});
}

}  // namespace

LbInstanceIndex::Query LbInstanceIndex::QueryMaker::make(const char16_t* key, uint64_t length) {
  Query query{lbSplitInstanceKey(key, length)};
  const LbInstanceKey& parts = query.key;
  if (!parts.complete()) return query;
  const LbKeyPart& peer = parts.peer;
  if (peer.length != peer_.length || !lbSameUnits(peer.text, peer_.text, peer.length)) {
    peer_ = peer;
    peerHash_ = caselessHash(peer.text, peer.length);
  }
  query.hash = keyHash(caselessHash(parts.endpoint.text, parts.endpoint.length), peerHash_);
  return query;
}

LbConnInst* LbInstanceIndex::find(const LbCluster* cluster, const Query& query) {
  if (!query.key.complete()) return nullptr;
  ensureBuilt(cluster);
  if (slots_.empty()) return nullptr;
  // Slots of one hash lie along its probe in the order they were filled, the cluster's: the first
  // that matches is the instance a walk of the list would meet first.
  const uint64_t mask = slots_.size() - 1;
  for (uint64_t at = query.hash & mask; slots_[at].instance; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.hash == query.hash && lbKeyPartEquals(slot.endpoint, query.key.endpoint) &&
        lbKeyPartEquals(slot.peer, query.key.peer))
      return lbInstanceKeyResolve(slot.instance, query.key);
  }
  return nullptr;
}

void LbInstanceIndex::insert(const Slot& slot) {
  const uint64_t mask = slots_.size() - 1;
  uint64_t at = slot.hash & mask;
  while (slots_[at].instance) at = (at + 1) & mask;
  slots_[at] = slot;
}

// Lookups hold the cluster lock shared and a change holds it exclusively, so the version stands
// still while any lookup runs: slots filled for it stay good until the lock is next taken
// exclusively.
void LbInstanceIndex::ensureBuilt(const LbCluster* cluster) {
  const uint64_t version = version_.load(std::memory_order_acquire);
  if (built_.load(std::memory_order_acquire) == version) return;
  std::lock_guard<std::mutex> hold(building_);
  if (built_.load(std::memory_order_relaxed) == version) return;
  uint64_t names = 0;
  for (const LbListNode* node = cluster->instances; node; node = node->next) {
    const LbPeer* peer = static_cast<const LbConnInst*>(node->value)->peer;
    if (peer) names += (peer->name != nullptr) + distinctPublishedName(peer);
  }
  uint64_t size = 0;
  while (size < 2 * names) size = size ? 2 * size : 16;
  slots_.assign(size, Slot{});
  for (const LbListNode* node = cluster->instances; node; node = node->next) {
    auto* instance = static_cast<LbConnInst*>(node->value);
    const RuxString* endpoint = instance->endpoint ? instance->endpoint->id : nullptr;
    const LbPeer* peer = instance->peer;
    if (!endpoint || !peer) continue;
    const uint64_t endpointHash = caselessHash(endpoint->text(), endpoint->units());
    for (const RuxString* name : {peer->name, distinctPublishedName(peer) ? peer->publishedName : nullptr})
      if (name) insert({keyHash(endpointHash, caselessHash(name->text(), name->units())), instance, endpoint, name});
  }
  built_.store(version, std::memory_order_release);
}

}  // namespace hq
