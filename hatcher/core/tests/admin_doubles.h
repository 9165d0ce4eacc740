// Doubles of what the administration and load-balancing methods call, each recording its calls
// (a word and its arguments) and answering what the test sets: the runtime's generic server
// administration, the load-balancing processor, and a cluster with its administration adapter.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "balancer/model/lb_server.h"
#include "balancer/processor/lb_processor.h"
#include "balancer/testsupport/lb_refusing_processor.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_lock.h"
#include "hq/rux_server_services.h"

namespace hq::testing {

// Calls in the order they came, from any thread.
class CallLog {
 public:
  Status note(const std::string& call, Status answer = HQ_OK) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    return answer;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

inline std::string narrow(const RuxString* text) {
  if (!text) return "(null)";
  return std::string(text->text(), text->text() + text->units());
}

// The generic server administration: each entry notes its name (and whether it was handed the
// hatcher's reference and a zero word), runs the test's hook for it, and answers answers[name].
class RecordingAdmin final : public RuxServerAdminOps {
 public:
  Status continueServer(CompRef* ref, CallCtx*, uint64_t word) override { return entry("continue", ref, word); }
  Status deferredStopServer(CompRef* ref, CallCtx*, uint64_t word) override {
    return entry("deferredStop", ref, word);
  }
  Status listClients(CompRef* ref, CallCtx*, uint64_t word, RuxArray**, RuxArray**, RuxArray**) override {
    return entry("listClients", ref, word);
  }
  Status pauseServer(CompRef* ref, CallCtx*, uint64_t word) override { return entry("pause", ref, word); }
  Status resetPerformanceCounters(CompRef* ref, CallCtx*, uint64_t word) override {
    return entry("reset", ref, word);
  }
  Status stopServer(CompRef* ref, CallCtx*, uint64_t word) override { return entry("stop", ref, word); }
  Status cacheFlush(CompRef* ref, CallCtx*, uint64_t word) override { return entry("flush", ref, word); }

  CallLog log;
  CompRef* expectedRef = nullptr;
  std::function<Status(const std::string&)> answer = [](const std::string&) { return HQ_OK; };
  std::function<void(const std::string&)> hook = [](const std::string&) {};

 private:
  Status entry(const std::string& name, CompRef* ref, uint64_t word) {
    hook(name);
    bool plain = ref == expectedRef && word == 0;
    return log.note(plain ? name : name + " (other arguments)", answer(name));
  }
};

// The load-balancing processor: each LoadBalance entry notes itself with its text arguments,
// whether the caller's configuration lock was held through the call, and writes its outputs; the
// lifecycle entries succeed.
class RecordingProcessor final : public LbRefusingProcessor {
 public:
  Status lbProcessorStart(StatusSink*, const LbStartConfig*, uint32_t, LogicalServerDef**) override {
    return HQ_OK;
  }
  Status lbProcessorStop(StatusSink*) override { return HQ_OK; }
  Status lbProcessorAddCluster(StatusSink*, LogicalServerDef*) override { return HQ_OK; }

  Status addLoadBalancer(CallCtx*, const RuxString* clusterId, RuxInterface* loadBalance) override {
    return note("addLoadBalancer " + narrow(clusterId) + (loadBalance == peer ? " peer" : " other"));
  }
  Status ping(CallCtx*, const RuxString* hatcherId) override { return note("ping " + narrow(hatcherId)); }
  Status serverChanged(CallCtx*, const RuxString* xml) override { return note("serverChanged " + narrow(xml)); }
  Status htcStartServer(CallCtx*, const RuxString* serverId, uint8_t* active, RuxUuid* serverUuid) override {
    *active = 1;
    serverUuid->bytes[0] = 0xAB;
    return note("htcStartServer " + narrow(serverId));
  }
  Status getResponseTime(CallCtx*, const RuxString* connectionId, double* responseTime) override {
    *responseTime = 0.25;
    return note("getResponseTime " + narrow(connectionId));
  }
  Status getRedirectInstance(CallCtx*, const RuxString* clusterId, RuxArray* available, RuxString**,
                             RuxString**, int32_t* port) override {
    *port = 4242;
    return note("getRedirectInstance " + narrow(clusterId) + " " + std::to_string(available->count));
  }
  Status getListenPort(CallCtx*, const RuxString* instanceId, int32_t* port) override {
    *port = 4343;
    return note("getListenPort " + narrow(instanceId));
  }
  Status getRedirectInstanceByResource(CallCtx*, const RuxString* clusterId, const RuxString* resource,
                                       RuxArray* available, RuxString**, RuxString**, int32_t* port) override {
    *port = 4444;
    return note("getRedirectInstanceByResource " + narrow(clusterId) + " " + narrow(resource) + " " +
                std::to_string(available->count));
  }

  CallLog log;
  Status answer = HQ_OK;
  RuxInterface* peer = nullptr;  // the reference the test hands over
  HostLock* configLock = nullptr;
  bool lockHeldThroughout = true;

 private:
  Status note(const std::string& call) {
    // Held shared by the caller: an exclusive holder cannot get in meanwhile.
    if (configLock->hqLockAcquire(1, 0) == HQ_OK) {
      configLock->hqLockRelease();
      lockHeldThroughout = false;
    }
    return log.note(call, answer);
  }
};

// A cluster whose administration adapter notes what it is asked; the adapter answers
// adapterAnswer and hands out the cluster's address as every array and reference.
class RecordingCluster final : public LbClusterEntries, private LbClusterAdapter {
 public:
  explicit RecordingCluster(std::string name) : name_(std::move(name)) {}
  void destroy() override {}
  Status lbClusterCompleteUpdate(CallCtx*) override { return HQ_OK; }
  Status lbClusterPostAvailableEvent(CallCtx*) override {
    return log->note("available " + name_, availableAnswer);
  }
  Status lbClusterGetServerNames(CallCtx*, const RuxString*, RuxString**) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status lbClusterCreateAdapter(CallCtx*, LbClusterAdapter** adapter, LogicalServerDef* logical) override {
    *adapter = this;
    std::string of(logical->name, logical->name + logical->nameLength);
    return log->note("adapter " + name_ + " for " + of, adapterMade);
  }

  CallLog* log = nullptr;
  Status availableAnswer = HQ_OK;
  Status adapterMade = HQ_OK;
  Status adapterAnswer = HQ_OK;
  // When set, the adapter's work checks that its caller holds this lock (shared: an exclusive
  // holder cannot get in), and clears lockHeld when it is not held.
  HostLock* heldLock = nullptr;
  std::atomic<bool> lockHeld{true};

 private:
  void release() override { log->note("release " + name_); }
  Status getRunningInstances(CallCtx*, RuxArray** running, RuxArray** uuids) override {
    *running = reinterpret_cast<RuxArray*>(this);
    *uuids = reinterpret_cast<RuxArray*>(this);
    return log->note("running " + name_, adapterAnswer);
  }
  // "apply C kind K flags F[ filter TEXT]" and one " out" per output it was handed (each set to
  // the cluster's address).
  Status apply(CallCtx*, uint32_t visitFlags, LbAdminKind kind, const LbAdminOutputs& outputs) override {
    checkLock();
    std::string line = "apply " + name_ + " kind " + std::to_string(kind) + " flags " + std::to_string(visitFlags);
    if (outputs.filter) line += " filter " + narrow(outputs.filter);
    for (RuxArray** array : outputs.arrays) {
      if (!array) continue;
      *array = reinterpret_cast<RuxArray*>(this);
      line += " out";
    }
    return log->note(line, adapterAnswer);
  }
  // "server C <first byte of the member>", the reference the cluster's address.
  Status getServer(CallCtx*, const RuxUuid& member, RuxInterface** out) override {
    checkLock();
    *out = reinterpret_cast<RuxInterface*>(this);
    return log->note("server " + name_ + " " + std::to_string(member.bytes[0]), adapterAnswer);
  }
  Status getSession(CallCtx*, const RuxUuid& member, const RuxUuid& session, RuxInterface** out) override {
    checkLock();
    *out = reinterpret_cast<RuxInterface*>(this);
    return log->note("session " + name_ + " " + std::to_string(member.bytes[0]) + " " +
                         std::to_string(session.bytes[0]),
                     adapterAnswer);
  }
  // The hatcher core registers nothing: these note a call that would be out of place.
  Status registerComponent(CallCtx*, CompRef*) override { return log->note("register " + name_, adapterAnswer); }
  void unregisterComponent(CallCtx*, CompRef*) override { log->note("unregister " + name_); }

  void checkLock() {
    if (!heldLock || heldLock->hqLockAcquire(1, 0) != HQ_OK) return;
    heldLock->hqLockRelease();
    lockHeld = false;
  }

  std::string name_;
};

}  // namespace hq::testing
