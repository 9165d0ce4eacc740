// The information methods on the launched-server fixture: launched servers with a process, of
// chosen names and owners; the lists' outputs read back as index-aligned rows; a caller whose
// rights the test sets; and a runtime class that stands in for the administration objects the
// methods hand out, recording the init records it was given.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hatcher/core/hatcher_information.h"
#include "hatcher/core/tests/lsa_fixture.h"
#include "hq/rux_runtime_classes.h"
#include "runtime/rux/comp_ref_use.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/testsupport/fixed_session.h"

namespace hq::testing {

// One component of the stand-in class: what its init was handed, and the Server Hatcher use it
// took (dropped at its end).
struct ProbeComponent {
  SpawnedServerInit spawned{};
  std::u16string logicalServer, server;
  LogicalServerDef* cluster = nullptr;
  const ClusterInstanceHost* clusterHost = nullptr;
  CompRef* hatcher = nullptr;
  std::atomic<bool> ended{false};
};

// A runtime class whose init and query answer what the test sets. Its references hold a use of
// the component's reference; the last use ends the component.
class ProbeClass final : public RuxClassObject {
 public:
  explicit ProbeClass(const RuxUuid& clsid, const RuxUuid& iid, bool spawned)
      : clsid_(clsid), iid_(iid), spawned_(spawned) {}

  Status init(CompRef* ref, CallCtx*, void* record) override {
    auto* component = static_cast<ProbeComponent*>(ref->component);
    if (spawned_) {
      component->spawned = *static_cast<SpawnedServerInit*>(record);
      component->hatcher = component->spawned.hatcher;  // its own from here on
      const SpawnedServerInit& r = component->spawned;
      if (r.logicalServer) component->logicalServer.assign(r.logicalServer, r.logicalServerLength);
      if (r.server) component->server.assign(r.server, r.serverLength);
    } else {
      const auto* cluster = static_cast<ClusterInstanceInit*>(record);
      component->cluster = cluster->cluster;
      component->clusterHost = cluster->host;
      component->hatcher = cluster->hatcher;  // its own from here on
    }
    return initAnswer;
  }
  Status classNew(CallCtx* ctx, CompRef** out) override {
    if (Status status = ctx->objOps->newCompRef(this, ctx, out)) return status;
    std::lock_guard lock(mutex_);
    components.push_back(std::make_unique<ProbeComponent>());
    (*out)->component = components.back().get();
    return HQ_OK;
  }
  Status finalRelease(CallCtx* ctx, CompRef* ref) override {
    end(ctx, ref);
    return HQ_OK;
  }
  Status queryInterface(CompRef* ref, CallCtx*, const RuxUuid* iid, RuxInterface** out) override {
    if (queryAnswer != HQ_OK) return queryAnswer;
    if (!(*iid == iid_)) return HQ_E_RUX_NO_INTERFACE;
    ref->useCount.fetch_add(1);
    *out = new Reference(this, ref);
    return HQ_OK;
  }

  const RuxUuid& clsid() const { return clsid_; }
  ProbeComponent* last() {
    std::lock_guard lock(mutex_);
    return components.empty() ? nullptr : components.back().get();
  }

  Status initAnswer = HQ_OK;
  Status queryAnswer = HQ_OK;
  std::vector<std::unique_ptr<ProbeComponent>> components;

 private:
  struct Reference final : RuxInterface {
    Reference(ProbeClass* owner, CompRef* ref) : owner(owner), ref(ref) {}
    Status addRef(CallCtx*, uint32_t* count) override {
      *count = ++uses;
      return HQ_OK;
    }
    Status release(CallCtx* ctx, uint32_t* count) override {
      *count = --uses;
      if (*count == 0) {
        owner->end(ctx, ref);
        delete this;
      }
      return HQ_OK;
    }
    ProbeClass* owner;
    CompRef* ref;
    std::atomic<uint32_t> uses{1};
  };

  // One use of the reference goes; the component lets go of the hatcher's use once.
  void end(CallCtx* ctx, CompRef* ref) {
    auto* component = static_cast<ProbeComponent*>(ref->component);
    if (component->hatcher && !component->ended.exchange(true))
      component->hatcher->useCount.fetch_sub(1);
    hqRuxDropCompRefUse(ctx, ref);
  }

  RuxUuid clsid_;
  RuxUuid iid_;
  bool spawned_;
  std::mutex mutex_;
};

// The five arrays of ListLaunchedServers or ListAbandonedServers (three of ListDefinedServers).
struct ListedRows {
  struct Row {
    std::u16string logical, server, owner;
    RuxUuid classId{}, id{};
  };
  std::vector<Row> rows;
  bool allNull = true;   // every output was null
  bool aligned = true;   // every array had as many elements as the first
};

class InfoFixture : public LsaFixture {
 protected:
  void SetUp() override {
    LsaFixture::SetUp();
    state.compRef = &hatcherRef;
    runtimeSession_ = ctx.session;
  }
  void TearDown() override {
    useRuntimeSession();
    for (ProbeClass* probe : registered_) ctx.objOps->unregisterClass(&ctx, &probe->clsid());
    for (auto& [clsid, original] : replaced_) ctx.objOps->registerClass(&ctx, &clsid, original);
    state.launchedServers->hqMapClear();
    LsaFixture::TearDown();
  }

  // The caller becomes `session` (its user name too) until useRuntimeSession().
  void callAs(FixedSession* session) {
    ctx.session = session;
    ctx.userName = session->userName(&ctx.userNameLength);
  }
  void useRuntimeSession() {
    ctx.session = runtimeSession_;
    ctx.userName = runtimeSession_->userName(&ctx.userNameLength);
  }

  // A launched server of the current configuration with a running process, registered, of the
  // logical server and server named, launched for `user`.
  ChildRec* launch(const std::u16string& logicalName, const std::u16string& name,
                   const char16_t* user = u"alice") {
    names_.push_back(logicalName);
    names_.push_back(name);
    def.logicalServerName = names_[names_.size() - 2].c_str();
    def.logicalServerNameLength = logicalName.size();
    def.name = const_cast<char16_t*>(names_.back().c_str());
    def.nameLength = name.size();
    ChildRec* child = addChild(user);
    if (child) child->process = process();
    return child;
  }
  ElsProcess* process() {
    processes_.push_back(std::make_unique<FakeProcess>(processes_.size() + 1));
    return processes_.back().get();
  }

  // Registers a stand-in class under `clsid` unless the runtime already has one there (then
  // null: the runtime's own class is used).
  ProbeClass* probe(const RuxUuid& clsid, const RuxUuid& iid, bool spawned) {
    probes_.push_back(std::make_unique<ProbeClass>(clsid, iid, spawned));
    if (ctx.objOps->registerClass(&ctx, &clsid, probes_.back().get()) != HQ_OK) return nullptr;
    registered_.push_back(probes_.back().get());
    return probes_.back().get();
  }
  // The stand-in class in place of the runtime's own until the test ends.
  ProbeClass* replace(const RuxUuid& clsid, const RuxUuid& iid, bool spawned) {
    if (RuxClassObject* original = ctx.objOps->findClass(&ctx, &clsid)) {
      if (ctx.objOps->unregisterClass(&ctx, &clsid) != HQ_OK) return nullptr;
      replaced_.emplace_back(clsid, original);
    }
    return probe(clsid, iid, spawned);
  }

  // Reads and frees the arrays of a list call; the outputs start as a non-null marker, so a
  // failed call is seen to set them null.
  using Launched = Status (*)(Component*, CallCtx*, RuxString*, RuxArray**, RuxArray**, RuxArray**,
                              RuxArray**, RuxArray**);
  Status listLaunched(Launched method, const std::u16string* filter, ListedRows* listed) {
    RuxArray* out[5];
    for (RuxArray*& array : out) array = marker();
    Status status = method(&component, &ctx, filter ? text(*filter) : nullptr, &out[0], &out[1],
                           &out[2], &out[3], &out[4]);
    read(out, 5, listed);
    return status;
  }
  Status listDefined(const std::u16string* filter, ListedRows* listed) {
    RuxArray* out[3];
    for (RuxArray*& array : out) array = marker();
    Status status = shtcInfoListDefinedServers(&component, &ctx, filter ? text(*filter) : nullptr,
                                               &out[0], &out[1], &out[2]);
    read(out, 3, listed);
    return status;
  }
  std::vector<std::u16string> strings(RuxArray* array) {
    std::vector<std::u16string> out;
    for (uint64_t i = 0; array && i < array->count; ++i) out.push_back(textOf(array->strings()[i]));
    if (array) hqRuxFreeArray(&ctx, RUX_ARRAY_STRING, array);
    return out;
  }
  static RuxArray* marker() { return reinterpret_cast<RuxArray*>(uintptr_t(8)); }

  CompRef hatcherRef;

 private:
  // Lists of five: logical, server, class, owner, id; of three: logical, server, class.
  void read(RuxArray** out, int count, ListedRows* listed) {
    static constexpr uint32_t kTypes[5] = {RUX_ARRAY_STRING, RUX_ARRAY_STRING, RUX_ARRAY_UUID,
                                           RUX_ARRAY_STRING, RUX_ARRAY_UUID};
    listed->rows.clear();
    listed->allNull = true;
    listed->aligned = true;
    for (int i = 0; i < count; ++i) {
      if (out[i] == marker()) out[i] = nullptr;
      if (out[i]) listed->allNull = false;
    }
    uint64_t rows = out[0] ? out[0]->count : 0;
    for (int i = 0; i < count; ++i)
      if ((out[i] ? out[i]->count : 0) != rows) listed->aligned = false;
    for (uint64_t r = 0; listed->aligned && r < rows; ++r) {
      ListedRows::Row row;
      row.logical = textOf(out[0]->strings()[r]);
      row.server = textOf(out[1]->strings()[r]);
      row.classId = out[2]->uuids()[r];
      if (count == 5) {
        row.owner = textOf(out[3]->strings()[r]);
        row.id = out[4]->uuids()[r];
      }
      listed->rows.push_back(row);
    }
    for (int i = 0; i < count; ++i)
      if (out[i]) hqRuxFreeArray(&ctx, kTypes[i], out[i]);
  }

  RuxSession* runtimeSession_ = nullptr;
  std::deque<std::u16string> names_;  // the definition points at the latest two
  std::vector<std::unique_ptr<FakeProcess>> processes_;
  std::vector<std::unique_ptr<ProbeClass>> probes_;
  std::vector<ProbeClass*> registered_;
  std::vector<std::pair<RuxUuid, RuxClassObject*>> replaced_;
};

}  // namespace hq::testing
