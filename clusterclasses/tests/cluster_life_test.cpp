// The life of ClusterServer and ClusterSession components: the module entry, create and Close,
// the entries in the cluster's "ClusterAdminObjs" map, the stop methods and the teardown's
// terminate.
#include <gtest/gtest.h>

#include "clsr_interfaces.h"
#include "clss_interfaces.h"
#include "clusterclasses/tests/cluster_fixture.h"
#include "platform/rux/classes/runtime_class.h"
#include "runtime/rux/admin_objects.h"

namespace hq::testing {
namespace {

using ClusterLife = ClusterFixture;

// Made, handed out, closed through its own interface: the runtime's component count and the
// reference's uses come back to what they were, the map entry goes with the component.
TEST_F(ClusterLife, CreateAndCloseLeaveTheCountsAsTheyWere) {
  struct Case {
    const RuxClassDesc* cls;
    uint32_t kind;
  };
  for (const Case& c : {Case{&kClusterServerClass, CLUSTER_ADMIN_SERVER},
                        Case{&kClusterSessionClass, CLUSTER_ADMIN_SESSION}}) {
    SCOPED_TRACE(std::string(c.cls->name));
    CompRef* ref = make(c.cls->clsid);
    ASSERT_TRUE(ref);
    EXPECT_EQ(live(), 1u);
    EXPECT_EQ(entries(c.kind), 1u);
    // The creator's use, the component's own and the entry's.
    EXPECT_EQ(ref->useCount.load(), 3u);
    RuxInterface* itf = handOut(ref, c.cls->interfaces[0].iid);
    ASSERT_TRUE(itf);
    EXPECT_EQ(ref->useCount.load(), 3u);
    Status closed = c.kind == CLUSTER_ADMIN_SERVER
                        ? static_cast<clsr::ClusterServer_1_0*>(itf)->Close(&ctx)
                        : static_cast<clss::ClusterSession_1_0*>(itf)->Close(&ctx);
    EXPECT_EQ(closed, HQ_OK);
    EXPECT_EQ(live(), 0u);
    EXPECT_EQ(entries(c.kind), 0u);
    EXPECT_EQ(ref->useCount.load(), 1u);  // the interface's alone
    EXPECT_EQ(member.live.load(), 0);     // the member's interfaces were let go
    itf->release(&ctx, nullptr);
  }
}

// A reference a method hands out is one the runtime can serve to a remote caller: it names the
// component and the interface row.
TEST_F(ClusterLife, HandedOutReferencesNameTheirComponentAndRow) {
  CompRef* ref = make(kClusterServerClass.clsid);
  RuxInterface* info = handOut(ref, clusteradmin::kServerInformation);
  CompRef* target = nullptr;
  size_t row = 0;
  ASSERT_TRUE(rux::runtimeInterfaceTarget(info, &target, &row));
  EXPECT_EQ(target, ref);
  EXPECT_EQ(row, 2u);
  EXPECT_EQ(serverClass()->terminate(&ctx, ref), HQ_OK);
  info->release(&ctx, nullptr);
}

// ClassNew and the destructor say what they made and ended on the class logger, at DEBUG.
TEST_F(ClusterLife, TheLifeIsTracedOnTheClassLogger) {
  loggers->setAll(LOG_DEBUG);
  loggers->taken();
  CompRef* ref = nullptr;
  ASSERT_EQ(ctx.objOps->createByClsid(&ctx, &kClusterSessionClass.clsid, &ref), HQ_OK);
  void* component = ref->component;
  EXPECT_EQ(ref->classObject->finalRelease(&ctx, ref), HQ_OK);
  std::vector<Line> lines = loggers->taken();
  std::erase_if(lines, [](const Line& l) { return l.logger != "App.ClusterSession"; });
  std::u16string r = pointerText(ref);
  EXPECT_EQ(lines, (std::vector<Line>{
                       {"App.ClusterSession", LOG_DEBUG,
                        u"Rux LOGIC ENTRY {class:" + pointerText(sessionClass()) +
                            u"}->ClusterSessionClassNew()"},
                       {"App.ClusterSession", LOG_DEBUG,
                        u"Rux NEW ClusterSession (compRef:" + r + u", comp:" +
                            pointerText(component) + u")"},
                       {"App.ClusterSession", LOG_DEBUG,
                        u"Rux ENTRY ClusterSession {compRef:" + r + u"}->CompDtor()"},
                       {"App.ClusterSession", LOG_DEBUG,
                        u"Rux RETURN ClusterSession 0={compRef:" + r + u"}->CompDtor()"}}));
  EXPECT_EQ(live(), 0u);
}

// Without the cluster's map nothing is entered, and the end removes nothing.
TEST_F(ClusterLife, WithoutAMapTheComponentIsNotEntered) {
  CompRef* ref = make(kClusterServerClass.clsid, true, false);
  EXPECT_EQ(entries(CLUSTER_ADMIN_SERVER), 0u);
  EXPECT_EQ(ref->useCount.load(), 2u);
  EXPECT_EQ(ref->classObject->finalRelease(&ctx, ref), HQ_OK);
  EXPECT_EQ(live(), 0u);
}

// Two sessions of one cluster, two entries under their own keys; the end of one removes only its
// own.
TEST_F(ClusterLife, EachSessionRemovesOnlyItsOwnEntry) {
  CompRef* first = make(kClusterSessionClass.clsid);
  CompRef* second = make(kClusterSessionClass.clsid);
  EXPECT_EQ(entries(CLUSTER_ADMIN_SESSION), 2u);
  EXPECT_EQ(first->classObject->finalRelease(&ctx, first), HQ_OK);
  EXPECT_EQ(entries(CLUSTER_ADMIN_SESSION), 1u);
  MapNode* left = adminObjects->hqMapFirst(nullptr);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->value, second);
  EXPECT_EQ(second->classObject->finalRelease(&ctx, second), HQ_OK);
  EXPECT_EQ(entries(CLUSTER_ADMIN_SESSION), 0u);
  EXPECT_EQ(live(), 0u);
}

// StopServer ends the component but leaves its entry, with the entry's use, for the cluster's
// teardown; the teardown's terminate of an ended component does nothing, then it drops the use.
TEST_F(ClusterLife, StopServerLeavesTheEntryForTheTeardown) {
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "DeferredStopServer" : "StopServer");
    CompRef* ref = make(kClusterServerClass.clsid);
    auto* admin = static_cast<clsr::ServerAdministration_1_0*>(
        handOut(ref, clusteradmin::kServerAdministration));
    ASSERT_TRUE(admin);
    EXPECT_EQ(deferred ? admin->DeferredStopServer(&ctx) : admin->StopServer(&ctx), HQ_OK);
    EXPECT_EQ(member.calls.back().second,
              deferred ? clusteradmin::method::kDeferredStopServer
                       : clusteradmin::method::kStopServer);
    EXPECT_EQ(live(), 0u);
    ASSERT_EQ(entries(CLUSTER_ADMIN_SERVER), 1u);
    EXPECT_EQ(ref->useCount.load(), 2u);  // the interface's and the entry's
    // Later calls find no component.
    EXPECT_EQ(admin->PauseServer(&ctx), HQ_RC_NO_INSTANCE);
    hqAdminObjectsEnd(adminObjects, &ctx);
    EXPECT_EQ(entries(CLUSTER_ADMIN_SERVER), 0u);
    EXPECT_EQ(ref->useCount.load(), 1u);  // the interface's
    admin->release(&ctx, nullptr);
  }
}

// A stop the member refuses (or cannot take) ends the component all the same.
TEST_F(ClusterLife, AFailedStopStillEndsTheComponent) {
  member.administration = false;
  CompRef* ref = make(kClusterServerClass.clsid);
  auto* admin = static_cast<clsr::ServerAdministration_1_0*>(
      handOut(ref, clusteradmin::kServerAdministration));
  EXPECT_EQ(admin->StopServer(&ctx), HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(live(), 0u);
  ASSERT_EQ(entries(CLUSTER_ADMIN_SERVER), 1u);
  hqAdminObjectsEnd(adminObjects, &ctx);
  EXPECT_EQ(ref->useCount.load(), 1u);  // the interface's
  admin->release(&ctx, nullptr);
}

// The teardown's terminate of a live component ends it and removes its entry; a second one does
// nothing.
TEST_F(ClusterLife, TerminateEndsOnce) {
  CompRef* ref = make(kClusterSessionClass.clsid);
  ref->useCount.fetch_add(1);  // a use the test keeps to look at it
  EXPECT_EQ(sessionClass()->terminate(&ctx, ref), HQ_OK);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(entries(CLUSTER_ADMIN_SESSION), 0u);
  EXPECT_EQ(sessionClass()->terminate(&ctx, ref), HQ_OK);
  EXPECT_EQ(ref->useCount.load(), 2u);  // the creator's and the test's
  hqRuxDropCompRefUse(&ctx, ref);
  hqRuxDropCompRefUse(&ctx, ref);
}

// The first logger the service does not give ends the entry: no module, nothing asked after it.
TEST_F(ClusterLife, AMissingMethodLoggerGivesNoModule) {
  loggers->missing = "App.ClusterServer.ServerInformation.IsAdministrator";
  loggers->asked.clear();
  EXPECT_EQ(load("hqgroupsrv", kClusterServerShape, "ClusterServer Pool", clusterServerClassUse),
            nullptr);
  ASSERT_GE(loggers->asked.size(), 4u);
  EXPECT_EQ(loggers->asked[0], "App.ClusterServer");
  EXPECT_EQ(loggers->asked[1], "Perf.ARM.Rux.ClusterServer");
  EXPECT_EQ(loggers->asked[2], "App.ClusterServer.ServerInformation.Init");
  EXPECT_EQ(loggers->asked[3], "Perf.ARM.Rux.ClusterServer.ServerInformation.Init");
  EXPECT_EQ(loggers->asked.back(), loggers->missing);
}

}  // namespace
}  // namespace hq::testing
