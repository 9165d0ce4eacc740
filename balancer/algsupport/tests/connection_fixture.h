// A cluster of one local hatcher with one server, whose launches and stops go to a core that only
// records them (and answers what the test sets), and an algorithm that records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/model/records/lb_conn_insts.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/testsupport/lb_recording_algorithm.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "hq/host_map.h"

namespace hq::testing {

using Uuid = std::array<uint8_t, 16>;

// The UUID of the tests' process instance.
inline constexpr uint8_t kProcessUuid[16] = {0x3d, 0x2c, 0x1b, 0x0a, 0, 0, 0, 0x40, 0x80, 0, 0, 0, 0, 0, 0, 0x0f};

// An array parameter is only a pointer, so the caller has to provide 16 readable bytes. The copy
// can be compared with == and kept after the source is gone.
inline Uuid uuidOf(const uint8_t bytes[16]) {
  Uuid out;
  std::memcpy(out.data(), bytes, 16);
  return out;
}

// A null text gives an empty string, so the result does not tell the two apart.
inline std::u16string textOf(const RuxString* text) {
  return text ? std::u16string(text->text(), text->units()) : std::u16string();
}

// The core's side of launches and stops.
struct RecordingCallbacks : HatcherCallbacks {
  // The arguments of one launch, copied because the callback receives only pointers, together with
  // what the watched instance looked like at that moment.
  struct Launch {
    std::u16string serverId;
    uint32_t port;
    Uuid uuid;
    int32_t wait;
    bool instanceLockFree;  // nobody held the watched instance's lock while the core launched
    uint32_t stateSeen;
  };

  // The base is value-initialized, so callbacks not assigned here stay null. The lambdas capture
  // nothing, which lets them convert to plain function pointers; they find their recorder by
  // casting the block back, which holds only while the block is part of a RecordingCallbacks.
  RecordingCallbacks() : HatcherCallbacks{} {
    launchOnPort = [](HatcherCallbacks* block, StatusSink*, const char16_t* serverId,
                      uint32_t serverIdLength, uint32_t port, const uint8_t uuid[16],
                      int32_t wait) -> Status {
      auto* self = static_cast<RecordingCallbacks*>(block);
      Launch launch{std::u16string(serverId, serverIdLength), port, uuidOf(uuid), wait, false, 0};
      if (LbConnInst* watched = self->watched) {
        // Trying the lock from inside the launch reveals whether the caller still holds it. A lock
        // obtained here is given back at once, so the probe does not block later users, and the
        // state is read whether or not the attempt succeeded.
        launch.instanceLockFree = watched->lock->hqLockAcquire(1, 0) == HQ_OK;
        if (launch.instanceLockFree) watched->lock->hqLockRelease();
        launch.stateSeen = watched->state;
      }
      // Taken only after the instance's lock has been given back, so this callback never holds
      // both. It guards the list against launches from several threads.
      std::lock_guard lock(self->mutex);
      self->launches.push_back(launch);
      // The launch is recorded even when the test has chosen a failure as the answer.
      return self->launchResult;
    };
    stopServer = [](HatcherCallbacks* block, StatusSink*, uint8_t askServer,
                    const uint8_t uuid[16]) -> Status {
      auto* self = static_cast<RecordingCallbacks*>(block);
      std::lock_guard lock(self->mutex);
      self->stops.push_back({askServer, uuidOf(uuid)});
      return self->stopResult;
    };
  }

  std::mutex mutex;
  std::vector<Launch> launches;
  std::vector<std::pair<uint8_t, Uuid>> stops;
  Status launchResult = HQ_OK;
  Status stopResult = HQ_OK;
  // When null, the probe is skipped and a launch is recorded with instanceLockFree false and
  // stateSeen 0.
  LbConnInst* watched = nullptr;
};

class ConnectionTest : public LbModelTest {
 protected:
  // The objects are built from the outside in, because each takes the earlier ones: the server
  // needs cluster and host, the endpoint its server, the peer cluster, machine and host, and the
  // instance both endpoint and peer.
  void SetUp() override {
    LbModelTest::SetUp();
    cluster = model().cluster(u"LS1", model().logicalServer(u"LS1", u"Cluster One"),
                              LB_PEER_OBJECT_HATCHER, &algorithm);
    machine = model().machine(u"h1", true);
    host = model().host(u"HT1", u"Hatcher 1", machine, 8561, true);
    server = model().server(cluster, u"S1", host);
    server->availabilityTimeoutMs = 5000;
    endpoint = model().endpoint(server, u"EP1", LB_ENDPOINT_BRIDGE, 8591);
    peer = model().peer(cluster, machine, host, true);
    instance = model().instance(endpoint, peer);
    processor.connUuidMap = kernel.hqMapCreate(nullptr, &sink, "ConnUUIDMap");
    processor.connUuidMap->hqMapSetEntryDestroy(lbMapValueFree, nullptr);
    processor.timerWakeEvent = kernel.hqEventCreate(nullptr, &sink, "TimerWake");
    processor.hatcherCallbacks = &callbacks;
    // Possible only now that the instance exists; from here on launches report its lock and state.
    callbacks.watched = instance;
  }
  // The process lists go first, while the UUID map and the timer event still exist. The pointers
  // are cleared after each release so that the base class does not meet released objects.
  void TearDown() override {
    releaseProcessLists();
    processor.connUuidMap->release();
    processor.connUuidMap = nullptr;
    processor.timerWakeEvent->release();
    processor.timerWakeEvent = nullptr;
    LbModelTest::TearDown();
  }

  // The find returns the node held, so the hold is given back before returning, also for a null
  // result. After that the pointer is only compared with null and never followed.
  bool registered(const uint8_t uuid[16]) {
    MapNode* node = lbUuidMapFind(&processor, uuid);
    lbUuidMapUnhold(&processor, node);
    return node != nullptr;
  }

  RecordingCallbacks callbacks;
  // The processor belongs to the base class and is therefore constructed before its address is
  // taken here.
  LbRecordingAlgorithm algorithm{&processor};
  LbCluster* cluster = nullptr;
  LbMachine* machine = nullptr;
  LbHost* host = nullptr;
  LbServer* server = nullptr;
  LbEndpoint* endpoint = nullptr;
  LbPeer* peer = nullptr;
  LbConnInst* instance = nullptr;
};

}  // namespace hq::testing
