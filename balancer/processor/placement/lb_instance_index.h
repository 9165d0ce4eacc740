// A cluster's balanced instances in the cluster's order with a copy of their keys, and by a caseless
// hash of their keys, so that a placement finds the instances its request names with one
// comparison each, rather than comparing every name of the cluster. A request names them in the
// cluster's order and as the cluster spells them, mostly, so its lookups read the copies in turn; a key
// that is not the next one is found through the hash.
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
  // What a lookup through the hash needs of one key; made without reading the index.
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

  // Where one request's lookups stand: the entry its next key most likely names (the same name of
  // the instance after the one found last), and the split of its keys that were not that one.
  class Cursor {
    friend class LbInstanceIndex;
    uint32_t expected_ = 0;
    QueryMaker maker_;
  };

  // The cluster's instance list or a peer's names changed: the next lookup builds the index again.
  // Called with the cluster lock held exclusively (or before the cluster is in use), so that no
  // lookup reads the index meanwhile.
  void invalidate() { version_.fetch_add(1, std::memory_order_release); }

  // What lbProcessorFindConnInst finds in the cluster for the key: the first balanced instance of
  // the cluster's list whose endpoint id and peer name (or published name) are the key's, resolved
  // to its process instance. A request's keys are looked up in turn through one cursor: a key that
  // is, unit for unit, the one the cursor expects costs one comparison with the index's copy of
  // it; any other is split, hashed and probed for. The caller holds the cluster lock, shared will
  // do; the first lookup after a change builds the index, others wait for it.
  LbConnInst* find(const LbCluster* cluster, const char16_t* key, uint64_t length, Cursor* cursor);

 private:
  // An instance under one of its peer's names, in the cluster's order.
  struct Entry {
    LbConnInst* instance;
    const RuxString* endpoint;
    const RuxString* peer;
    // The entry's key "endpoint_!name" in keys_, when a key of these very units names this entry
    // (its first "_!" is the one after the endpoint id, it has no "_#", and no instance before
    // answers to it): keyLength 0 otherwise.
    uint32_t keyAt;
    uint32_t keyLength;
    uint32_t next;  // the entry of the same name of the next instance
  };
  // An entry by its hash: the hash's upper half, beside the entry's place plus one (0: empty).
  struct Slot {
    uint32_t tag;
    uint32_t entry;
  };
  static constexpr uint32_t kNoEntry = UINT32_MAX;  // no entry's place: the entries are far fewer

  // Every find asks, so the check is inline and the build is not.
  void ensureBuilt(const LbCluster* cluster) {
    const uint64_t version = version_.load(std::memory_order_acquire);
    if (built_.load(std::memory_order_acquire) != version) build(cluster, version);
  }
  void build(const LbCluster* cluster, uint64_t version);
  uint32_t probe(const Query& query) const;
  void addEntry(LbConnInst* instance, const RuxString* endpoint, uint64_t endpointHash, const RuxString* name);
  void keepKey(Entry* entry);

  std::mutex building_;
  std::atomic<uint64_t> version_{1};
  std::atomic<uint64_t> built_{0};  // the version the entries were made for
  std::vector<Entry> entries_;
  std::vector<char16_t> keys_;
  // Open addressing with linear probing, filled in the cluster's order and at most half full: of
  // keys equal without regard to case, the first along a probe is the first instance's.
  std::vector<Slot> slots_;
};

}  // namespace hq
