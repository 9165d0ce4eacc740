// hqpicktest: a balancing algorithm for tests. A test sets a script before the module is loaded
// (the named value "HQPICKTEST.SCRIPT", a pointer): the status each slot answers, further flags,
// the log where every slot call is recorded in call order, and where the entry puts the objects
// it makes. Every record the algorithm allocates carries a marker after the base record, so a
// test can tell that the algorithm's allocator made it. A test reads only the script and the
// records, never the algorithm's own class, which lives in the module.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "algorithms/frame/lb_algorithm.h"

namespace hq {

// The slots, in slot order (the index into LbPickTestScript::results).
enum class LbPickTestSlot : uint32_t {
  notify,
  allocCluster,
  setClusterProperty,
  allocEndpoint,
  setEndpointProperty,
  allocConnInst,
  releaseConnInst,
  formatServerData,
  checkLoaded,
  formatInstanceData,
  clusterTeardown,
  chooseConnInst,
  allocServer,
  setServerProperty,
  clusterStart,
  recountCapacity,
  allocAliasData,
  chooseConnInstByRequest,
  count
};

inline constexpr uint32_t LB_PICKTEST_MARKER = 0x54534554;  // "TEST"
inline constexpr char16_t LB_PICKTEST_SCRIPT[] = u"HQPICKTEST.SCRIPT";

// One slot call: the slot, the record it was about (cluster, endpoint, server, instance or
// machine; null when none), the opcode of a notify or the property id of a set...Property.
struct LbPickTestCall {
  LbPickTestSlot slot;
  const void* record;
  uint32_t code;
};

// The calls of every algorithm made under one script, in call order; calls past the capacity are
// counted and not kept. Slots may record from several threads at once.
class LbPickTestLog {
 public:
  static constexpr uint32_t kCapacity = 512;

  uint32_t count() const { return std::min(next_.load(std::memory_order_acquire), kCapacity); }
  const LbPickTestCall& at(uint32_t index) const { return calls_[index]; }
  void record(const LbPickTestCall& call) {
    uint32_t at = next_.fetch_add(1, std::memory_order_acq_rel);
    if (at < kCapacity) calls_[at] = call;
  }

 private:
  std::atomic<uint32_t> next_{0};
  LbPickTestCall calls_[kCapacity] = {};
};

// Owned by the test, which keeps it until the algorithms made under it are gone; the entry reads
// it while the named value is set.
struct LbPickTestScript {
  // What each slot answers; allocation slots answering non-zero return null instead.
  Status results[static_cast<uint32_t>(LbPickTestSlot::count)] = {};
  uint32_t flags = 0;  // ORed into the algorithm's flags
  LbPickTestLog log;
  // The objects the entry made, in order (up to 8), and their count.
  LbAlgorithm* made[8] = {};
  std::atomic<uint32_t> madeCount{0};
};

struct LbPickTestCluster : LbCluster {
  uint32_t marker = LB_PICKTEST_MARKER;
};
struct LbPickTestServer : LbServer {
  uint32_t marker = LB_PICKTEST_MARKER;
};
struct LbPickTestEndpoint : LbEndpoint {
  uint32_t marker = LB_PICKTEST_MARKER;
};
struct LbPickTestConnInst : LbConnInst {
  uint32_t marker = LB_PICKTEST_MARKER;
};
struct LbPickTestAliasData : LbAliasData {
  uint32_t marker = LB_PICKTEST_MARKER;
};

}  // namespace hq
