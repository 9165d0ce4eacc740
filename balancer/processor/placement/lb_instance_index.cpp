#include "balancer/processor/placement/lb_instance_index.h"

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

uint64_t wordAt(const char16_t* units) {
  uint64_t word;
  std::memcpy(&word, units, sizeof word);
  return word;
}

// The units of a word that holds one that is not ASCII, each through the table; rare in names, so
// kept out of the loops that hash them.
[[gnu::noinline]] uint64_t wideWord(const char16_t* units, uint64_t count) {
  uint64_t word = 0;
  for (uint64_t lane = 0; lane < count; ++lane) word |= hashUnit(units[lane]) << (16 * lane);
  return word;
}

// Four units to a word and one multiply per word, an all-ASCII word without a table: every request
// hashes each of its names, and that is most of what it costs.
inline uint64_t foldWord(uint64_t hash, uint64_t word, const char16_t* units) {
  word = word & kAsciiLanes ? wideWord(units, 4) : word | kLowerBits;
  hash = (hash ^ word) * kMultiplier;
  return hash ^ hash >> 29;
}

// The hash's end: the last units (fewer than four) as a word, its empty lanes 0, and the count in
// the lane they leave free, since the count is known only at the end of a search for a marker.
inline uint64_t finish(uint64_t hash, const char16_t* units, uint64_t left, uint64_t count) {
  uint64_t tail = 0;
  switch (left) {
    case 3: tail = uint64_t(units[2]) << 32; [[fallthrough]];
    case 2: tail |= uint64_t(units[1]) << 16; [[fallthrough]];
    case 1: tail |= units[0]; break;
    default: break;
  }
  tail = tail & kAsciiLanes ? wideWord(units, left) : tail | (kLowerBits & ((uint64_t(1) << (16 * left)) - 1));
  hash = (hash ^ tail ^ count << 48) * kMultiplier;
  return hash ^ hash >> 32;
}

uint64_t caselessHash(const char16_t* text, uint64_t count) {
  uint64_t hash = 0;
  uint64_t i = 0;
  for (; i + 4 <= count; i += 4) hash = foldWord(hash, wordAt(text + i), text + i);
  return finish(hash, text + i, count - i, count);
}

// caselessHash of the units before the first "_!" of text, and where that starts (*end; length
// when there is none): a key's endpoint part found and hashed in one pass.
uint64_t hashToBang(const char16_t* text, uint64_t length, uint64_t* end) {
  uint64_t hash = 0;
  uint64_t i = 0;
  for (; i + 4 <= length; i += 4) {
    const uint64_t word = wordAt(text + i);
    if (lbMayHoldUnderscore(word)) {
      for (uint64_t at = i; at < i + 4; ++at)
        if (text[at] == u'_' && at + 1 < length && text[at + 1] == u'!') return finish(hash, text + i, at - i, *end = at);
    }
    hash = foldWord(hash, word, text + i);
  }
  for (uint64_t at = i; at + 1 < length; ++at)
    if (text[at] == u'_' && text[at + 1] == u'!') return finish(hash, text + i, at - i, *end = at);
  return finish(hash, text + i, length - i, *end = length);
}

// Keys whose parts hqStrEqualNoCase16 finds equal hash alike.
uint64_t keyHash(uint64_t endpointHash, uint64_t peerHash) { return endpointHash * kMultiplier ^ peerHash; }

// What a slot keeps of a hash: the half its place does not give.
uint32_t tagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

// A published name the same as the name (mostly a copy of it) would only repeat the name's slot
// further along the same probe.
bool distinctPublishedName(const LbPeer* peer) {
  const RuxString* published = peer->publishedName;
  return published && !lbKeyPartEquals(peer->name, LbKeyPart{published->text(), published->units()});
}

}  // namespace

// The key ends as the last one did after its "_!", and has its first "_!" there: its parts are the
// last key's, in its own text.
bool LbInstanceIndex::QueryMaker::makeLikeLast(const char16_t* key, uint64_t length, Query* query) const {
  if (!rest_.present() || length <= rest_.length + 2) return false;
  const uint64_t bang = length - rest_.length - 2;
  const char16_t* rest = key + bang + 2;
  if (key[bang] != u'_' || key[bang + 1] != u'!' || !lbSameUnits(rest, rest_.text, rest_.length)) return false;
  uint64_t end = 0;
  const uint64_t endpointHash = hashToBang(key, bang, &end);
  if (end != bang) return false;
  const auto inKey = [&](const LbKeyPart& part) { return LbKeyPart{rest + (part.text - rest_.text), part.length}; };
  query->key = {LbKeyPart{key, bang}, inKey(last_.peer), last_.process.present() ? inKey(last_.process) : LbKeyPart{}};
  query->hash = keyHash(endpointHash, peerHash_);
  return true;
}

LbInstanceIndex::Query LbInstanceIndex::QueryMaker::make(const char16_t* key, uint64_t length) {
  Query query;
  if (makeLikeLast(key, length, &query)) return query;
  query.key = lbSplitInstanceKey(key, length);
  const LbInstanceKey& parts = query.key;
  if (!parts.complete()) return query;
  const LbKeyPart& peer = parts.peer;
  if (peer.length != last_.peer.length || !lbSameUnits(peer.text, last_.peer.text, peer.length))
    peerHash_ = caselessHash(peer.text, peer.length);
  last_ = parts;
  rest_ = {key + parts.endpoint.length + 2, length - parts.endpoint.length - 2};
  query.hash = keyHash(caselessHash(parts.endpoint.text, parts.endpoint.length), peerHash_);
  return query;
}

uint32_t LbInstanceIndex::probe(const Query& query) const {
  if (!query.key.complete() || slots_.empty()) return kNoEntry;
  // Slots of one hash lie along its probe in the order they were filled, the cluster's: the first
  // that matches is the instance a walk of the list would meet first.
  const uint64_t mask = slots_.size() - 1;
  const uint32_t tag = tagOf(query.hash);
  for (uint64_t at = query.hash & mask; slots_[at].entry; at = (at + 1) & mask) {
    if (slots_[at].tag != tag) continue;
    const Entry& entry = entries_[slots_[at].entry - 1];
    if (lbKeyPartEquals(entry.endpoint, query.key.endpoint) && lbKeyPartEquals(entry.peer, query.key.peer))
      return slots_[at].entry - 1;
  }
  return kNoEntry;
}

LbConnInst* LbInstanceIndex::find(const LbCluster* cluster, const char16_t* key, uint64_t length, Cursor* cursor) {
  ensureBuilt(cluster);
  if (length && cursor->expected_ < entries_.size()) {
    const Entry& expected = entries_[cursor->expected_];
    if (expected.keyLength == length && lbSameUnits(keys_.data() + expected.keyAt, key, length)) {
      cursor->expected_ = expected.next;
      return expected.instance;
    }
  }
  const Query query = cursor->maker_.make(key, length);
  const uint32_t at = probe(query);
  if (at == kNoEntry) return nullptr;
  cursor->expected_ = entries_[at].next;
  return lbInstanceKeyResolve(entries_[at].instance, query.key);
}

// Keeps the entry's key in keys_ when a key of its very units names it: one that splits into the
// entry's endpoint id and name alone.
void LbInstanceIndex::keepKey(Entry* entry) {
  const uint64_t at = keys_.size();
  const RuxString* endpoint = entry->endpoint;
  const RuxString* name = entry->peer;
  keys_.insert(keys_.end(), endpoint->text(), endpoint->text() + endpoint->units());
  keys_.insert(keys_.end(), {u'_', u'!'});
  keys_.insert(keys_.end(), name->text(), name->text() + name->units());
  const uint64_t length = keys_.size() - at;
  const LbInstanceKey parts = lbSplitInstanceKey(keys_.data() + at, length);
  if (keys_.size() > UINT32_MAX || parts.endpoint.length != endpoint->units() || parts.peer.length != name->units() ||
      !parts.complete() || parts.process.present()) {
    keys_.resize(at);
    return;
  }
  entry->keyAt = static_cast<uint32_t>(at);
  entry->keyLength = static_cast<uint32_t>(length);
}

// Adds the instance's entry under name, and its slot unless an instance before answers to the same
// key (which is then the one found).
void LbInstanceIndex::addEntry(LbConnInst* instance, const RuxString* endpoint, uint64_t endpointHash,
                               const RuxString* name) {
  Query query;
  query.key = {{endpoint->text(), endpoint->units()}, {name->text(), name->units()}, {}};
  query.hash = keyHash(endpointHash, caselessHash(name->text(), name->units()));
  const bool answered = probe(query) != kNoEntry;
  entries_.push_back({instance, endpoint, name, 0, 0, 0});
  if (answered) return;
  keepKey(&entries_.back());
  const uint64_t mask = slots_.size() - 1;
  uint64_t at = query.hash & mask;
  while (slots_[at].entry) at = (at + 1) & mask;
  slots_[at] = {tagOf(query.hash), static_cast<uint32_t>(entries_.size())};
}

// Lookups hold the cluster lock shared and a change holds it exclusively, so the version stands
// still while any lookup runs: entries made for it stay good until the lock is next taken
// exclusively.
void LbInstanceIndex::build(const LbCluster* cluster, uint64_t version) {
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
  entries_.clear();
  entries_.reserve(names);
  keys_.clear();
  for (const LbListNode* node = cluster->instances; node; node = node->next) {
    auto* instance = static_cast<LbConnInst*>(node->value);
    const RuxString* endpoint = instance->endpoint ? instance->endpoint->id : nullptr;
    const LbPeer* peer = instance->peer;
    if (!endpoint || !peer) continue;
    const uint64_t endpointHash = caselessHash(endpoint->text(), endpoint->units());
    const size_t first = entries_.size();
    for (const RuxString* name : {peer->name, distinctPublishedName(peer) ? peer->publishedName : nullptr})
      if (name) addEntry(instance, endpoint, endpointHash, name);
    // The next instance's entries follow these, its names in the same order.
    for (size_t at = first; at < entries_.size(); ++at)
      entries_[at].next = static_cast<uint32_t>(entries_.size() + (at - first));
  }
  built_.store(version, std::memory_order_release);
}

}  // namespace hq
