// The administration adapter's fixture: member servers that count their calls, a hatcher that
// lists them, and a cluster of two hatchers whose second one runs the members.
#pragma once

#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/processor/adapter/lb_adapter.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/lifecycle/lb_teardown.h"
#include "balancer/processor/adapter/tests/adapter_doubles.h"
#include "balancer/testsupport/lb_recording_algorithm.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/config/logical_server_def.h"

namespace hq::testing {

namespace method = clusteradmin::method;

// Sets up a cluster of two hatchers in which the second, reached only by its URI, runs the test's
// members. A bind finds AdapterHatcher's object in the runtime double, GetSpawnedServer leads from
// there to a FakeMember, and the member counts what it is asked. InProcessHatcher serves the same
// members without a remote bind. AdapterTest owns the members and ties the parts together:
// hatcherCluster has to run before makeAdapter, which uses the cluster it builds. Member UUIDs
// differ in their last byte, and the fixed first byte keeps them from being zero.
constexpr RuxUuid memberUuid(uint8_t n) {
  RuxUuid uuid{};
  uuid.bytes[0] = 0xA0;
  uuid.bytes[15] = n;
  return uuid;
}

// The mark keeps a missing string apart from an empty one in a comparison.
inline std::u16string textOrNullMark(const RuxString* text) {
  return text ? std::u16string(text->text(), text->units()) : u"<null>";
}

// One member server: counts its ServerAdministration calls by method; its state, clients and
// sessions are the test's.
struct FakeMember {
  // The handlers capture this and refs, so a member must stay at its address and the FakeRefs must
  // outlive it.
  FakeMember(FakeRefs& refs, std::u16string stateText) : state(std::move(stateText)) {
    object.offer(clusteradmin::kServerAdministration, [this](uint16_t index, RuxRemoteValue* values, uint32_t) -> Status {
      ++calls[index];
      // The three columns are parallel and must be equally long: two clients give two names, two
      // "client-host" entries and two times 1.5.
      if (index == method::kListClients) {
        values[0].strings = clients;
        values[1].strings = std::vector<std::u16string>(clients.size(), u"client-host");
        values[2].reals = std::vector<double>(clients.size(), 1.5);
      }
      return HQ_OK;
    });
    // The state is reached in two steps: UseCategory with exactly these two texts hands out
    // `list`, and a call on `list` returns the state. Other arguments fail, so a wrong request
    // shows up in the test.
    object.offer(clusteradmin::kServerInformation, [this, &refs](uint16_t index, RuxRemoteValue* values, uint32_t) -> Status {
      if (index != method::kUseCategory || values[0].text != u"Information" || values[1].text != u"Rux")
        return HQ_E_INVALID_ARG;
      values[2].reference = refs.make(&list, ruxclassesFilteredList());
      return HQ_OK;
    });
    list.offer(ruxclassesFilteredList(), [this](uint16_t index, RuxRemoteValue* values, uint32_t) -> Status {
      if (index != 6 || values[0].text != u"Rux.ServerState" || values[1].text != u"value") return HQ_E_INVALID_ARG;
      // Read at the time of the call, so a test can change `state` after the member is built.
      values[2].strings = {state};
      return HQ_OK;
    });
  }
  // Used both to offer the interface and to make the reference. The two must agree, because
  // FakeRef::call looks its handler up by this id and throws when there is none.
  static RuxUuid ruxclassesFilteredList() { return ruxUuidFromText("BF917794-BD04-48AF-957D-D2D7F8094712"); }

  FakeObject object;
  FakeObject list;
  std::u16string state;
  std::vector<std::u16string> clients;
  // One counter per method index; the handler does not check the index, so it must stay below 16.
  std::atomic<int> calls[16] = {};
};

// A hatcher of the cluster: ListLaunchedServers names every member it runs, GetSpawnedServer
// hands out one of them; as a parent it also lists the running members and hands out the
// cluster's object.
struct AdapterHatcher {
  // As with FakeMember, the handlers capture this, so the hatcher must not be moved once built.
  explicit AdapterHatcher(FakeRefs& refs) {
    object.offer(clusteradmin::kHatcherInformation2, [this, &refs](uint16_t index, RuxRemoteValue* values, uint32_t) -> Status {
      if (index == LB_HATCHER_LIST_LAUNCHED_SERVERS) {
        ++lists;
        // The filter is recorded for the test but not applied: the whole member list is returned
        // whatever was asked.
        filters.push_back(values[0].text);
        for (auto& [uuid, member] : members) values[5].uuids.push_back(uuid);
        return HQ_OK;
      }
      if (index == LB_HATCHER_GET_SPAWNED_SERVER) {
        for (auto& [uuid, member] : members)
          if (uuid == values[0].uuid) {
            values[1].reference = refs.make(&member->object, clusteradmin::kServerAdministration);
            return HQ_OK;
          }
        // A UUID that no member has; InProcessHatcher answers with the same status, so both routes
        // fail alike.
        return 0x80bfd102u;
      }
      if (index == LB_HATCHER_GET_CLUSTER_INSTANCE) {
        clusterAskedFor = values[0].text;
        values[1].reference = refs.make(&clusterObject, clusteradmin::kClusterAdministration);
        return HQ_OK;
      }
      return HQ_E_RUX_NO_METHOD;
    });
    object.offer(clusteradmin::kLoadBalanceAdministration, [this](uint16_t index, RuxRemoteValue* values, uint32_t) -> Status {
      if (index != LB_HATCHER_GET_RUNNING_INSTANCES) return HQ_E_RUX_NO_METHOD;
      runningAskedFor = values[0].text;
      for (auto& [uuid, member] : members) {
        // Every member gets the same key, so only the UUID beside it tells them apart. The owning
        // peer's part of this key is "HT2_@h2".
        values[1].strings.push_back(u"EP1_!HT2_@h2");
        values[2].uuids.push_back(uuid);
      }
      return HQ_OK;
    });
    // Accepts whatever method is called and fills in no values.
    clusterObject.offer(clusteradmin::kClusterAdministration, [](uint16_t, RuxRemoteValue*, uint32_t) { return HQ_OK; });
  }

  FakeObject object;
  FakeObject clusterObject;
  // Pointers only; the members belong to AdapterTest, which deletes them.
  std::vector<std::pair<RuxUuid, FakeMember*>> members;
  std::atomic<int> lists{0};
  std::vector<std::u16string> filters;
  std::u16string clusterAskedFor;
  std::u16string runningAskedFor;
};

// This process's Server Hatcher as the processor holds it: its class runs ListLaunchedServers
// and GetSpawnedServer in process, and hands a spawned server out through the context's table as
// the hatcher does; the spawned server's class answers ServerAdministration with the launched
// member's own (remote) reference.
class InProcessHatcher final : public RuxClassObject {
 public:
  InProcessHatcher(FakeRefs& refs, AdapterHatcher& hatcher) : refs_(refs), hatcher_(hatcher), spawnedClass_(*this) {
    ref.classObject = this;
  }
  // Spawned servers are freed here and not when their last use goes, so a test can still read
  // their use counts after the adapter has let go.
  ~InProcessHatcher() {
    for (CompRef* made : spawned) delete made;
  }

  Status init(CompRef*, CallCtx*, void*) override { return HQ_OK; }
  Status classNew(CallCtx*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
  Status finalRelease(CallCtx*, CompRef*) override { return HQ_OK; }
  Status queryInterface(CompRef*, CallCtx*, const RuxUuid*, RuxInterface**) override { return HQ_E_RUX_NO_INTERFACE; }
  const RuxClassDesc& description() const override { return kDescription; }
  void invoke(size_t slot, CallRecord* record, CallCtx* ctx) override {
    ++invokes;
    ArgCell* cells = record->cells;
    if (slot == 0) {  // ListLaunchedServers
      // The array goes to cell 5, the same position the remote handler fills. With no members it
      // is an array of count 0, not a null pointer.
      RuxArray** ids = ruxArgValue<RUX_ARG_ARRAY_OUT>(cells[5]);
      record->result = ctx->ctxOps->newArray(ctx, 1, RUX_ARRAY_UUID, 0, hatcher_.members.size(), ids);
      for (size_t i = 0; i < hatcher_.members.size(); ++i) (*ids)->uuids()[i] = hatcher_.members[i].first;
      return;
    }
    // Slot 0 has returned above, so what arrives here is slot 1 of the table in kRows.
    for (auto& [uuid, member] : hatcher_.members)  // GetSpawnedServer
      if (uuid == cells[0].value.uuid) {
        auto* made = new CompRef;
        made->classObject = &spawnedClass_;
        // The component is the FakeMember itself, not owned; SpawnedClass casts it back when asked
        // for ServerAdministration.
        made->component = member;
        spawned.push_back(made);
        record->result = ctx->ctxOps->queryInterfaceOut(made, ctx, &kSpawned, ruxArgValue<RUX_ARG_INTERFACE_OUT>(cells[1]));
        made->useCount.fetch_sub(1);  // the creator's use, dropped once handed out
        return;
      }
    record->result = 0x80bfd102u;
  }

  CompRef ref;
  std::vector<CompRef*> spawned;
  int invokes = 0;

 private:
  // A spawned server: its handed-out reference holds a use of it; it answers ServerAdministration
  // with the member's own reference.
  class SpawnedClass final : public RuxClassObject {
   public:
    explicit SpawnedClass(InProcessHatcher& owner) : owner_(owner) {}
    Status init(CompRef*, CallCtx*, void*) override { return HQ_OK; }
    Status classNew(CallCtx*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
    Status finalRelease(CallCtx*, CompRef*) override { return HQ_OK; }
    Status queryInterface(CompRef* ref, CallCtx*, const RuxUuid* iid, RuxInterface** out) override {
      // Two interfaces are known. The first yields a Handed, which carries a use of the component;
      // ServerAdministration yields a counted FakeRef, so it shows in the `live` count and not in
      // useCount.
      if (*iid == kSpawned) {
        ref->useCount.fetch_add(1);
        *out = new Handed(ref);
        return HQ_OK;
      }
      if (!(*iid == clusteradmin::kServerAdministration)) return HQ_E_RUX_NO_INTERFACE;
      *out = owner_.refs_.make(&static_cast<FakeMember*>(ref->component)->object, *iid);
      return HQ_OK;
    }

   private:
    InProcessHatcher& owner_;
  };

  // An in-process reference: no remote side, one use of its component until released.
  class Handed final : public RuxInterface {
   public:
    // Takes over the use that queryInterface has just added and does not add one itself.
    explicit Handed(CompRef* ref) : ref_(ref) {}
    // There is no count here, so a Handed has one owner, and its release may be called only once
    // because it deletes the object.
    Status addRef(CallCtx*, uint32_t*) override { return HQ_E_NOT_SUPPORTED; }
    Status release(CallCtx*, uint32_t*) override {
      ref_->useCount.fetch_sub(1);
      delete this;
      return HQ_OK;
    }

   private:
    CompRef* ref_;
  };

  static constexpr RuxUuid kSpawned = ruxUuidFromText("3172FBEA-DE18-4EB4-8F0D-5B15B75A7454");
  // Maps the method numbers to the slots that invoke receives: the list to 0, the spawned server
  // to 1.
  static constexpr std::array<RuxInterfaceDesc, 1> kRows = {{
      {"HatcherInformation", 1, clusteradmin::kHatcherInformation2, false, -1,
       {{{LB_HATCHER_LIST_LAUNCHED_SERVERS, 0}, {LB_HATCHER_GET_SPAWNED_SERVER, 1}}}},
  }};
  static constexpr RuxClassDesc kDescription = {"ServerHatcher", {}, {}, kRows};

  FakeRefs& refs_;
  AdapterHatcher& hatcher_;
  SpawnedClass spawnedClass_;
};

// The peer carries this URI, but the object is registered under the one below, which lacks
// "trustedzel". The bind therefore succeeds only if the adapter drops that option; otherwise the
// runtime double finds nothing and answers HQ_E_NONE_AVAILABLE.
inline constexpr char16_t kHatcher2[] = u"rux://h2:8562?noredirect,trustedzel,classfactory=6A829631-BE4A-4CFF-82F6-B378705DF34C";
inline constexpr char16_t kHatcher2Bound[] = u"rux://h2:8562?noredirect,classfactory=6A829631-BE4A-4CFF-82F6-B378705DF34C";

class AdapterTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    definition = model().logicalServer(u"LS1", u"Cluster One");
  }

  void TearDown() override {
    for (FakeMember* member : members) delete member;
    LbModelTest::TearDown();
  }

  // The cluster's "ClusterAdminObjs", as the cluster's construction makes it (the builder lets it go).
  void withAdminMap(LbCluster* cluster) {
    // FakeClusterClass::init enters its components in this map if the init record carries one.
    MapAttrs attrs;
    cluster->adminObjects = kernel.hqMapCreate(&attrs, &sink, "ClusterAdminObjs");
  }

  LbText poolText(std::u16string_view text) {
    // One unit more than the text for the closing zero, which the returned length leaves out:
    // "abc" takes 4 units and has length 3.
    auto* copy = static_cast<char16_t*>(processor.pool->hqPoolAlloc((text.size() + 1) * sizeof(char16_t), 0));
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = 0;
    return {copy, text.size()};
  }

  // A cluster of hatchers: this one, and hatcher 2 (reached at kHatcher2) running endpoint EP1 of
  // server S1, whose launched servers are the given number of members.
  void hatcherCluster(int count, LbAlgorithm* algorithm = nullptr) {
    cluster = model().cluster(u"LS1", definition, LB_PEER_OBJECT_HATCHER, algorithm);
    LbMachine* here = model().machine(u"h1", true);
    LbMachine* there = model().machine(u"h2");
    LbHost* own = model().host(u"HT1", u"Hatcher 1", here, 8561, true);
    remoteHost = model().host(u"HT2", u"Hatcher 2", there, 8562);
    server = model().server(cluster, u"S1", remoteHost);
    endpoint = model().endpoint(server, u"EP1", LB_ENDPOINT_BRIDGE, 8591);
    model().peer(cluster, here, own, true);
    remotePeer = model().peer(cluster, there, remoteHost);
    remotePeer->uri = poolText(kHatcher2);
    // The model holds just this one instance. The launched members exist only at the hatcher, so
    // the adapter has to ask it to learn of them.
    model().instance(endpoint, remotePeer, LB_INST_RUNNING);
    rt.objects[kHatcher2Bound] = &hatcher.object;
    for (int i = 0; i < count; ++i) addMember(u"Running");
  }

  FakeMember* addMember(std::u16string state) {
    auto* member = new FakeMember(rt.refs, std::move(state));
    members.push_back(member);
    // The number is the size after the push, so members count from 1. It is cut to a byte, which
    // keeps the UUIDs distinct for up to 256 members.
    hatcher.members.push_back({memberUuid(uint8_t(members.size())), member});
    return member;
  }

  LbClusterAdapter* makeAdapter() {
    LbClusterAdapter* adapter = nullptr;
    // A failed expectation does not end the test here, so the returned adapter can be null.
    EXPECT_EQ(cluster->lbClusterCreateAdapter(&rt.ctx, &adapter, definition), HQ_OK);
    return adapter;
  }

  int calls(uint16_t index) const {
    int total = 0;
    for (const FakeMember* member : members) total += member->calls[index];
    return total;
  }

  void freeArray(RuxArray* array) {
    // Frees the elements along with the array, so the runtime's counts of strings and arrays both
    // go down; null is accepted.
    if (array) rt.freeArray(&rt.ctx, 1, 1, array->type, 0, array);
  }

  // Declared before `hatcher`, whose initialiser and handlers use rt.refs; the reverse order of
  // destruction then keeps refs alive longer.
  AdapterRuntime rt;
  AdapterHatcher hatcher{rt.refs};
  std::vector<FakeMember*> members;
  LogicalServerDef* definition = nullptr;
  LbCluster* cluster = nullptr;
  LbServer* server = nullptr;
  LbEndpoint* endpoint = nullptr;
  LbHost* remoteHost = nullptr;
  LbPeer* remotePeer = nullptr;
};

}  // namespace hq::testing
