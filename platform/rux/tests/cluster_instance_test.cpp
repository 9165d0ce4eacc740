// ClusterInstance's ClusterAdministration: each method reaches the host with its number, the
// component's copy of the cluster id, the Server Hatcher's reference and its own parameters and
// output places, and answers the host's status; without a host every method is refused.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hatcher/config/logical_server_def.h"
#include "hq/rux_runtime_classes.h"
#include "platform/rux/classes/runtime_class_object.h"
#include "platform/rux/tests/runtime_class_fixture.h"

namespace hq::testing {
namespace {

using ruxclasses::kClusterInstance;
namespace method = clusteradmin::method;

constexpr RuxUuid kMember = ruxUuidFromText("11111111-2222-3333-4444-555555555555");
constexpr RuxUuid kSession = ruxUuidFromText("66666666-7777-8888-9999-AAAAAAAAAAAA");

// What the host was handed, and what it answers: the arrays and reference it stores are markers.
class RecordingHost final : public ClusterInstanceHost {
 public:
  Status administer(CompRef* hatcher, CallCtx*, const char16_t* clusterId,
                    uint64_t clusterIdLength, const ClusterAdminCall& call) const override {
    seen.hatcher = hatcher;
    seen.id.assign(clusterId, clusterIdLength);
    seen.call = call;
    seen.filter = call.filter ? std::u16string(call.filter->text(), call.filter->units())
                              : u"(null)";
    for (size_t i = 0; i < 4; ++i) {
      seen.nulledBefore[i] = call.arrays[i] && *call.arrays[i] == nullptr;
      if (call.arrays[i]) *call.arrays[i] = marker(i);
    }
    if (call.retval) *call.retval = reinterpret_cast<RuxInterface*>(marker(4));
    return answer;
  }
  static RuxArray* marker(size_t i) { return reinterpret_cast<RuxArray*>(0x1000 + 0x10 * i); }

  struct Seen {
    CompRef* hatcher = nullptr;
    std::u16string id;
    ClusterAdminCall call;
    std::u16string filter;
    bool nulledBefore[4] = {};
  };
  mutable Seen seen;
  Status answer = HQ_OK;
};

class ClusterInstanceTest : public RuntimeClassFixture {
 protected:
  void SetUp() override {
    RuntimeClassFixture::SetUp();
    ctx = contextOf("tester");
    ASSERT_EQ(ctx.objOps->newCompRef(&hatcherClass, &ctx, &hatcher), HQ_OK);
    cluster.id = id.data();
    cluster.idLength = id.size();
    cluster.name = name.data();
    cluster.nameLength = name.size();
  }
  void TearDown() override {
    EXPECT_EQ(hatcher->useCount.load(), 1u);
    ctx.objOps->destroyCompRef(&ctx, hatcher);
    hqRuxCtxEnd(&ctx);
    RuntimeClassFixture::TearDown();
  }
  // A ClusterInstance of `cluster` served by `host` (or none), holding a use of the hatcher's
  // reference when it has a host.
  RuxInterface* make(const ClusterInstanceHost* host) {
    if (host) hatcher->useCount.fetch_add(1);  // GetClusterInstance lends it
    ClusterInstanceInit init{&cluster, host ? hatcher : nullptr, host};
    RuxInterface* instance = nullptr;
    EXPECT_EQ(rux::newRuntimeReference(&ctx, kClusterInstanceClass.clsid, &init, kClusterInstance,
                                       &instance),
              HQ_OK);
    RuxInterface* admin = nullptr;
    CompRef* ref = nullptr;
    size_t row = 0;
    EXPECT_TRUE(rux::runtimeInterfaceTarget(instance, &ref, &row));
    EXPECT_EQ(ctx.ctxOps->queryInterfaceOut(ref, &ctx, &clusteradmin::kClusterAdministration,
                                            &admin),
              HQ_OK);
    instance->release(&ctx, nullptr);
    return admin;
  }
  // Calls method `index` of ClusterAdministration with cells of its described kinds: the filter
  // "ops*", the member and session ids, output places that start as non-null markers.
  Status call(RuxInterface* admin, uint16_t index) {
    const RuxMethodDesc& desc =
        kClusterInstanceClass.methods[ruxSlotAt(kClusterInstanceClass, 1, index)];
    std::array<ArgCell, kRuxMaxParams> cells{};
    size_t uuids = 0;
    for (size_t i = 0; i < desc.paramCount(); ++i) {
      switch (desc.params[i].kind) {
        case RUX_ARG_STRING: cells[i] = ruxArgCell<RUX_ARG_STRING>(filter); break;
        case RUX_ARG_UUID:
          cells[i] = ruxArgCell<RUX_ARG_UUID>(uuids++ == 0 ? kMember : kSession);
          break;
        case RUX_ARG_ARRAY_OUT:
          arrays[i] = reinterpret_cast<RuxArray*>(this);
          cells[i] = ruxArgCell<RUX_ARG_ARRAY_OUT>(&arrays[i]);
          break;
        case RUX_ARG_INTERFACE_OUT:
          retval = reinterpret_cast<RuxInterface*>(this);
          cells[i] = ruxArgCell<RUX_ARG_INTERFACE_OUT>(&retval);
          break;
      }
    }
    return rux::callRuntimeInterface(admin, &ctx, index, cells.data(),
                                     static_cast<uint16_t>(desc.paramCount()));
  }

  CallCtx ctx{};
  CompRef* hatcher = nullptr;
  std::u16string id = u"A5XQ0001.AV000001";
  std::u16string name = u"Cluster One";
  LogicalServerDef cluster{};
  RuxString* filter = nullptr;
  std::array<RuxArray*, kRuxMaxParams> arrays{};
  RuxInterface* retval = nullptr;
};

TEST_F(ClusterInstanceTest, EachMethodReachesTheHostWithItsParametersAndOutputs) {
  RecordingHost host;
  RuxInterface* admin = make(&host);
  ASSERT_NE(admin, nullptr);
  ASSERT_EQ(ctx.ctxOps->newString(&ctx, 1, 4, &filter), HQ_OK);
  std::char_traits<char16_t>::copy(filter->text(), u"ops*", 4);
  struct Case {
    uint16_t index;
    size_t arrays;       // array outputs handed on, in order
    bool filter, server, session, retval;
  } const cases[] = {
      {method::kStopCluster, 0, false, false, false, false},
      {method::kDeferredStopCluster, 0, false, false, false, false},
      {method::kPauseCluster, 0, false, false, false, false},
      {method::kContinueCluster, 0, false, false, false, false},
      {method::kResetClusterPerformanceCounters, 0, false, false, false, false},
      {method::kListClientsInCluster, 4, false, false, false, false},
      {method::kGetClusterServersState, 2, false, false, false, false},
      {method::kListClusterSessions, 4, true, false, false, false},
      {method::kUseClusterSession, 0, false, true, true, true},
      {method::kUseClusterServer, 0, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    host.seen = {};
    host.answer = HQ_OK;
    EXPECT_EQ(call(admin, c.index), HQ_OK);
    EXPECT_EQ(host.seen.call.method, c.index);
    EXPECT_EQ(host.seen.hatcher, hatcher);
    EXPECT_EQ(host.seen.id, u"A5XQ0001.AV000001");
    EXPECT_EQ(host.seen.filter, c.filter ? u"ops*" : u"(null)");
    EXPECT_EQ(host.seen.call.server, c.server ? kMember : RuxUuid{});
    EXPECT_EQ(host.seen.call.session, c.session ? kSession : RuxUuid{});
    EXPECT_EQ(host.seen.call.retval != nullptr, c.retval);
    if (c.retval) {
      EXPECT_EQ(retval, reinterpret_cast<RuxInterface*>(RecordingHost::marker(4)));
    }
    size_t first = c.filter ? 1 : 0;  // the outputs follow the filter
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(host.seen.call.arrays[i] != nullptr, i < c.arrays);
      if (i >= c.arrays) continue;
      EXPECT_TRUE(host.seen.nulledBefore[i]);
      EXPECT_EQ(arrays[first + i], RecordingHost::marker(i));
    }
    // The host's failure is the method's.
    host.answer = HQ_E_CLUSTER_ADMIN_601;
    EXPECT_EQ(call(admin, c.index), HQ_E_CLUSTER_ADMIN_601);
  }
  ctx.ctxOps->freeString(&ctx, 1, filter);
  EXPECT_EQ(hatcher->useCount.load(), 2u);  // the component's use, until it ends
  admin->release(&ctx, nullptr);
  EXPECT_EQ(liveComponents(), 0u);
}

// Administrators call one cluster object from several threads at once while references to it
// come and go; every call reaches the host once, and the last release ends the component.
TEST_F(ClusterInstanceTest, ConcurrentCallsEachReachTheHostOnce) {
  class CountingHost final : public ClusterInstanceHost {
   public:
    Status administer(CompRef*, CallCtx*, const char16_t*, uint64_t,
                      const ClusterAdminCall& call) const override {
      ++calls[call.method];
      return HQ_OK;
    }
    mutable std::array<std::atomic<int>, 16> calls{};
  } host;
  RuxInterface* admin = make(&host);
  ASSERT_NE(admin, nullptr);
  constexpr int kThreads = 4, kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CallCtx own = contextOf("tester");
      for (int round = 0; round < kRounds; ++round) {
        admin->addRef(&own, nullptr);
        uint16_t index = static_cast<uint16_t>(method::kStopCluster + (t + round) % 5);
        EXPECT_EQ(rux::callRuntimeInterface(admin, &own, index, nullptr, 0), HQ_OK);
        admin->release(&own, nullptr);
      }
      hqRuxCtxEnd(&own);
    });
  }
  for (std::thread& thread : threads) thread.join();
  int total = 0;
  for (const std::atomic<int>& count : host.calls) total += count.load();
  EXPECT_EQ(total, kThreads * kRounds);
  EXPECT_EQ(host.calls[method::kStopCluster].load(), kThreads * kRounds / 5);
  admin->release(&ctx, nullptr);
  EXPECT_EQ(liveComponents(), 0u);
}

// A cluster object made without the hatcher's host administers nothing and sets its outputs
// null; a host without the hatcher's reference is refused.
TEST_F(ClusterInstanceTest, WithoutAHostEveryMethodIsRefused) {
  RuxInterface* admin = make(nullptr);
  ASSERT_NE(admin, nullptr);
  for (uint16_t index = method::kStopCluster; index <= method::kUseClusterServer; ++index) {
    SCOPED_TRACE(index);
    arrays.fill(nullptr);
    EXPECT_EQ(call(admin, index), HQ_E_NOT_SUPPORTED);
    for (RuxArray* array : arrays) EXPECT_TRUE(array == nullptr);
    if (index >= method::kUseClusterSession) {
      EXPECT_EQ(retval, nullptr);
    }
  }
  admin->release(&ctx, nullptr);

  RecordingHost host;
  ClusterInstanceInit init{&cluster, nullptr, &host};
  RuxInterface* instance = nullptr;
  EXPECT_EQ(rux::newRuntimeReference(&ctx, kClusterInstanceClass.clsid, &init, kClusterInstance,
                                     &instance),
            HQ_E_INVALID_ARG);
  EXPECT_EQ(liveComponents(), 0u);
}

}  // namespace
}  // namespace hq::testing
