// A cluster's balanced instances by a caseless hash of their keys, so that a placement finds the
// instances its request names with hashes computed before it takes the cluster lock and one
// confirming comparison each under it, rather than comparing every name of the cluster.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace hq {

class LbCluster;
struct LbConnInst;
struct RuxString;

// The same units. Keys are short: four units at a time, inline, cost less than a call of memcmp.
inline bool lbSameUnits(const char16_t* a, const char16_t* b, uint64_t count) {
  uint64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    uint64_t x, y;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    if (x != y) return false;
  }
  for (; i < count; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Whether one of the four units of word may be '_': the test never misses one, and what it lets
// through is looked at unit by unit. Keys are searched for their markers four units at a time.
inline bool lbMayHoldUnderscore(uint64_t word) {
  constexpr uint64_t kUnitOnes = 0x0001000100010001;
  constexpr uint64_t kUnitHighs = 0x8000800080008000;
  constexpr uint64_t kUnderscores = 0x005f005f005f005f;
  const uint64_t other = word ^ kUnderscores;
  return ((other - kUnitOnes) & ~other & kUnitHighs) != 0;
}

// A part of an instance key: a view into the key's text.
struct LbKeyPart {
  const char16_t* text = nullptr;
  uint64_t length = 0;
  bool present() const { return length > 0; }
};

// An instance key "endpoint_!peer_#process" in its parts; a key without an endpoint or a peer part
// names nothing.
struct LbInstanceKey {
  LbKeyPart endpoint, peer, process;
  bool complete() const { return endpoint.present() && peer.present(); }
};

class LbInstanceIndex {
 public:
  // What a lookup needs of one key; made without any lock.
  struct Query {
    LbInstanceKey key;
    uint64_t hash = 0;
  };
  // Makes the queries of one request's keys in turn. A request names the instances of a few
  // peers, each many times: a key that ends as the key before did after its "_!" is split by that
  // one's parts, its endpoint part found and hashed in one pass; a peer part like the key
  // before's keeps that one's hash.
  class QueryMaker {
   public:
    Query make(const char16_t* key, uint64_t length);

   private:
    bool makeLikeLast(const char16_t* key, uint64_t length, Query* query) const;
    // The last complete key's parts and its text after "_!", which the caller's keys keep alive.
    LbInstanceKey last_;
    LbKeyPart rest_;
    uint64_t peerHash_ = 0;
  };

  // The cluster's instance list or a peer's names changed: the next lookup builds the index again.
  // Called with the cluster lock held exclusively (or before the cluster is in use), so that no
  // lookup reads the index meanwhile.
  void invalidate() { version_.fetch_add(1, std::memory_order_release); }

  // What lbProcessorFindConnInst finds in the cluster for the query's key: the first balanced
  // instance of the cluster's list whose endpoint id and peer name (or published name) are the
  // key's, resolved to its process instance. The caller holds the cluster lock, shared will do;
  // the first lookup after a change builds the index, others wait for it.
  LbConnInst* find(const LbCluster* cluster, const Query& query);

  // Bring near what a find of the query will read: its home slot, and once that is near, the
  // endpoint id it names. A request's finds run through a table and texts larger than the caches
  // when the cluster is large, so its lookups ask for those of the queries a few places ahead;
  // a smaller table stays near by itself, and the asks would only cost. Only after a find under
  // the same hold of the cluster lock, which built the index.
  bool worthPrefetching() const { return slots_.size() >= kNearSlots; }
  void prefetchSlot(const Query& query) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[query.hash & (slots_.size() - 1)]);
  }
  void prefetchTexts(const Query& query) const {
    if (slots_.empty()) return;
    if (const RuxString* endpoint = slots_[query.hash & (slots_.size() - 1)].endpoint) __builtin_prefetch(endpoint);
  }

 private:
  // An instance under one of its peer's names, with the texts a lookup compares; no instance:
  // an empty slot.
  struct Slot {
    uint64_t hash;
    LbConnInst* instance;
    const RuxString* endpoint;
    const RuxString* peer;
  };
  // 128 KB of slots, the names of a cluster of some 2,000 instances.
  static constexpr uint64_t kNearSlots = 4096;

  // Every find asks, so the check is inline and the build is not.
  void ensureBuilt(const LbCluster* cluster) {
    const uint64_t version = version_.load(std::memory_order_acquire);
    if (built_.load(std::memory_order_acquire) != version) build(cluster, version);
  }
  void build(const LbCluster* cluster, uint64_t version);
  void insert(const Slot& slot);

  std::mutex building_;
  std::atomic<uint64_t> version_{1};
  std::atomic<uint64_t> built_{0};  // the version the slots were filled for
  // Open addressing with linear probing, filled in the cluster's order and at most half full.
  std::vector<Slot> slots_;
};

}  // namespace hq
