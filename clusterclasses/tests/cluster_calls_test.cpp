// Calls of the cluster classes through the class-binding engine: the trace lines at TRACE and
// DEBUG, the gate, a component already ended, failures and their outputs, members that lack an
// interface, and the invoke stubs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "clsr_interfaces.h"
#include "clss_interfaces.h"
#include "clusterclasses/tests/cluster_fixture.h"

namespace hq::testing {
namespace {

using ClusterCalls = ClusterFixture;

RuxString* text(CallCtx* ctx, std::u16string_view value) {
  RuxString* out = nullptr;
  EXPECT_EQ(ctx->ctxOps->newString(ctx, 1, static_cast<uint32_t>(value.size()), &out), HQ_OK);
  value.copy(out->text(), value.size());
  return out;
}

// A reference as the trace values show it.
std::u16string valueText(const void* p) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", p);
  return std::u16string(buffer, buffer + std::strlen(buffer));
}

// The App lines of the calls (the ARM records are the catalogue's).
std::vector<Line> appLines(std::vector<Line> lines) {
  std::erase_if(lines, [](const Line& l) { return l.logger.rfind("App.", 0) != 0; });
  return lines;
}

TEST_F(ClusterCalls, UseCategoryTracesItsValuesAtTraceAndItsNameAtDebug) {
  CompRef* ref = make(kClusterServerClass.clsid);
  auto* info =
      static_cast<clsr::ServerInformation_1_0*>(handOut(ref, clusteradmin::kServerInformation));
  RuxString* category = text(&ctx, u"Information");
  RuxString* filter = text(&ctx, u"Rux.*");
  const std::u16string head = u"{compRef:" + pointerText(ref) + u"}->ClusterServer::UseCategory";
  const std::string logger = "App.ClusterServer.ServerInformation.UseCategory";

  loggers->setAll(LOG_TRACE);
  loggers->taken();
  RuxInterface* list = nullptr;
  ASSERT_EQ(info->UseCategory(&ctx, category, filter, &list), HQ_OK);
  ASSERT_TRUE(list);
  EXPECT_EQ(appLines(loggers->taken()),
            (std::vector<Line>{
                {logger, LOG_TRACE, u"Rux CALL " + head + u"(): category=Information filter=Rux.*"},
                {logger, LOG_TRACE, u"Rux RETURN 0=" + head + u"(): retval=" + valueText(list)}}));
  list->release(&ctx, nullptr);

  loggers->setAll(LOG_DEBUG);
  ASSERT_EQ(info->UseCategory(&ctx, category, filter, &list), HQ_OK);
  std::vector<Line> lines = loggers->taken();
  EXPECT_EQ(appLines(lines), (std::vector<Line>{{logger, LOG_DEBUG, u"Rux CALL " + head + u"()"},
                                                {logger, LOG_DEBUG,
                                                 u"Rux RETURN 0=" + head + u"()"}}));
  // The ARM start and stop records bracket the call.
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.front().logger, "Perf.ARM.Rux.ClusterServer.ServerInformation.UseCategory");
  list->release(&ctx, nullptr);

  // The member's list is handed back as it is.
  EXPECT_EQ(member.calls.back(),
            (std::pair{clusteradmin::kServerInformation, clusteradmin::method::kUseCategory}));
  ctx.ctxOps->freeString(&ctx, 1, category);
  ctx.ctxOps->freeString(&ctx, 1, filter);
  EXPECT_EQ(serverClass()->terminate(&ctx, ref), HQ_OK);
  info->release(&ctx, nullptr);
}

// Every method of both classes is gated but Init: a refused caller gets 6 and no record at all,
// not even the ARM start.
TEST_F(ClusterCalls, ARefusedCallerLeavesNoRecord) {
  CompRef* ref = make(kClusterServerClass.clsid);
  auto* info =
      static_cast<clsr::ServerInformation_1_0*>(handOut(ref, clusteradmin::kServerInformation));
  loggers->setAll(LOG_TRACE);
  loggers->taken();
  caller.administrator = 0;
  uint8_t administrator = 9;
  EXPECT_EQ(info->IsAdministrator(&ctx, &administrator), HQ_RC_NOT_AUTHORIZED);
  EXPECT_EQ(administrator, 9);
  EXPECT_TRUE(loggers->taken().empty());
  EXPECT_TRUE(member.calls.empty());
  for (size_t slot = 1; slot < kClusterServerClass.methods.size(); ++slot)
    EXPECT_TRUE(kClusterServerClass.methods[slot].gate) << slot;
  for (size_t slot = 1; slot < kClusterSessionClass.methods.size(); ++slot)
    EXPECT_TRUE(kClusterSessionClass.methods[slot].gate) << slot;
  caller.administrator = 1;
  EXPECT_EQ(serverClass()->terminate(&ctx, ref), HQ_OK);
  info->release(&ctx, nullptr);
}

// A call on a component already ended answers 8 and says so at DEBUG.
TEST_F(ClusterCalls, ACallOnAnEndedComponentReturnsEarly) {
  CompRef* ref = make(kClusterServerClass.clsid);
  auto* own = static_cast<clsr::ClusterServer_1_0*>(handOut(ref, clusteradmin::kClusterServer));
  ASSERT_EQ(own->Close(&ctx), HQ_OK);
  loggers->setAll(LOG_DEBUG);
  loggers->taken();
  EXPECT_EQ(own->Close(&ctx), HQ_RC_NO_INSTANCE);
  EXPECT_EQ(appLines(loggers->taken()),
            (std::vector<Line>{
                {"App.ClusterServer.ClusterServer.Close", LOG_DEBUG,
                 u"Rux CALL {compRef:" + pointerText(ref) + u"}->ClusterServer::Close()"},
                {"App.ClusterServer.ClusterServer.Close", LOG_DEBUG,
                 u"Rux RETURN (early) 8={compRef:" + pointerText(ref) +
                     u"}->ClusterServer::Close()"}}));
  own->release(&ctx, nullptr);
}

// A failing UseCategory hands back no list; a failing IsAdministrator leaves its boolean.
TEST_F(ClusterCalls, FailuresClearOnlyTheOutputsThatAreCleared) {
  CompRef* ref = make(kClusterServerClass.clsid);
  auto* info =
      static_cast<clsr::ServerInformation_1_0*>(handOut(ref, clusteradmin::kServerInformation));
  member.answer = HQ_E_PEER_CALL_FAILED;
  loggers->setAll(LOG_DEBUG);
  loggers->taken();
  RuxInterface* list = reinterpret_cast<RuxInterface*>(0x1);
  EXPECT_EQ(info->UseCategory(&ctx, nullptr, nullptr, &list), HQ_E_PEER_CALL_FAILED);
  EXPECT_EQ(list, nullptr);
  uint8_t administrator = 7;
  EXPECT_EQ(info->IsAdministrator(&ctx, &administrator), HQ_E_PEER_CALL_FAILED);
  EXPECT_EQ(administrator, 7);
  RuxArray* names = reinterpret_cast<RuxArray*>(0x1);
  EXPECT_EQ(info->ListCategories(&ctx, &names), HQ_E_PEER_CALL_FAILED);
  EXPECT_EQ(names, nullptr);
  // The failure line carries the status and the call's error text.
  std::vector<Line> lines = appLines(loggers->taken());
  ASSERT_EQ(lines.size(), 6u);
  std::string code = std::to_string(static_cast<int32_t>(HQ_E_PEER_CALL_FAILED));
  EXPECT_EQ(lines[1].text.rfind(u"Rux RETURN " + std::u16string(code.begin(), code.end()) +
                                    u"={compRef:" + pointerText(ref) +
                                    u"}->ClusterServer::UseCategory(): text=",
                                0),
            0u);
  member.answer = HQ_OK;
  EXPECT_EQ(serverClass()->terminate(&ctx, ref), HQ_OK);
  info->release(&ctx, nullptr);
}

// A member that offers ServerInformation but not ServerAdministration.
TEST_F(ClusterCalls, AMissingServerInterfaceIsNotSupported) {
  member.administration = false;
  CompRef* ref = make(kClusterServerClass.clsid);
  auto* admin = static_cast<clsr::ServerAdministration_1_0*>(
      handOut(ref, clusteradmin::kServerAdministration));
  EXPECT_EQ(admin->PauseServer(&ctx), HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(ctx.resultCode, HQ_E_NOT_SUPPORTED);
  RuxArray* clients = nullptr;
  RuxArray* hosts = nullptr;
  RuxArray* times = nullptr;
  EXPECT_EQ(admin->ListClients(&ctx, &clients, &hosts, &times), HQ_E_NOT_SUPPORTED);
  RuxInterface* infoItf = nullptr;
  ASSERT_EQ(serverClass()->queryInterface(ref, &ctx, &clusteradmin::kServerInformation, &infoItf),
            HQ_OK);
  RuxArray* names = nullptr;
  EXPECT_EQ(static_cast<clsr::ServerInformation_1_0*>(infoItf)->ListCategories(&ctx, &names),
            HQ_OK);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->count, 2u);
  hqRuxFreeArray(&ctx, RUX_ARRAY_STRING, names);
  infoItf->release(&ctx, nullptr);
  EXPECT_EQ(serverClass()->terminate(&ctx, ref), HQ_OK);
  admin->release(&ctx, nullptr);
}

// A session without SessionAdministration: every method but Close is not supported, and the
// outputs are null.
TEST_F(ClusterCalls, ASessionWithoutAdministrationAnswersOnlyClose) {
  member.administration = false;
  CompRef* ref = make(kClusterSessionClass.clsid);
  auto* admin = static_cast<clss::SessionAdministration_1_0*>(
      handOut(ref, clusteradmin::kSessionAdministration));
  EXPECT_EQ(admin->EndSession(&ctx), HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(admin->ResetPerformanceCounters(&ctx), HQ_E_NOT_SUPPORTED);
  RuxArray* names = reinterpret_cast<RuxArray*>(0x1);
  EXPECT_EQ(admin->ListCategories(&ctx, &names), HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(names, nullptr);
  RuxInterface* list = reinterpret_cast<RuxInterface*>(0x1);
  EXPECT_EQ(admin->UseCategory(&ctx, nullptr, nullptr, &list), HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(list, nullptr);
  RuxInterface* own = nullptr;
  ASSERT_EQ(sessionClass()->queryInterface(ref, &ctx, &clusteradmin::kClusterSession, &own),
            HQ_OK);
  EXPECT_EQ(static_cast<clss::ClusterSession_1_0*>(own)->Close(&ctx), HQ_OK);
  EXPECT_EQ(live(), 0u);
  own->release(&ctx, nullptr);
  admin->release(&ctx, nullptr);
}

// The session's methods reach the member's SessionAdministration by their own numbers.
TEST_F(ClusterCalls, SessionMethodsReachTheMember) {
  CompRef* ref = make(kClusterSessionClass.clsid);
  auto* admin = static_cast<clss::SessionAdministration_1_0*>(
      handOut(ref, clusteradmin::kSessionAdministration));
  EXPECT_EQ(admin->EndSession(&ctx), HQ_OK);
  EXPECT_EQ(admin->ResetPerformanceCounters(&ctx), HQ_OK);
  RuxArray* names = nullptr;
  EXPECT_EQ(admin->ListCategories(&ctx, &names), HQ_OK);
  hqRuxFreeArray(&ctx, RUX_ARRAY_STRING, names);
  namespace m = clusteradmin::method;
  std::vector<uint16_t> indexes;
  for (const auto& [iid, index] : member.calls) {
    EXPECT_EQ(iid, clusteradmin::kSessionAdministration);
    indexes.push_back(index);
  }
  EXPECT_EQ(indexes, (std::vector<uint16_t>{m::kEndSession, m::kSessionResetPerformanceCounters,
                                            m::kSessionListCategories}));
  EXPECT_EQ(sessionClass()->terminate(&ctx, ref), HQ_OK);
  admin->release(&ctx, nullptr);
}

// ListClients' three index-aligned arrays come back from a member in another process with their
// own element kinds.
TEST_F(ClusterCalls, ListClientsHandsBackTheMembersArrays) {
  CompRef* ref = make(kClusterServerClass.clsid);
  auto* admin = static_cast<clsr::ServerAdministration_1_0*>(
      handOut(ref, clusteradmin::kServerAdministration));
  RuxArray* clients = nullptr;
  RuxArray* hosts = nullptr;
  RuxArray* times = nullptr;
  ASSERT_EQ(admin->ListClients(&ctx, &clients, &hosts, &times), HQ_OK);
  ASSERT_TRUE(clients && hosts && times);
  EXPECT_EQ(clients->count, 2u);
  EXPECT_EQ(std::u16string(clients->strings()[1]->text(), clients->strings()[1]->units()), u"two");
  EXPECT_EQ(hosts->count, 2u);
  EXPECT_EQ(times->type, RUX_ARRAY_DATE_TIME);
  ASSERT_EQ(times->count, 2u);
  EXPECT_EQ(static_cast<double*>(times->elements)[1], 2.5);
  hqRuxFreeArray(&ctx, RUX_ARRAY_STRING, clients);
  hqRuxFreeArray(&ctx, RUX_ARRAY_STRING, hosts);
  hqRuxFreeArray(&ctx, RUX_ARRAY_DATE_TIME, times);
  EXPECT_EQ(serverClass()->terminate(&ctx, ref), HQ_OK);
  admin->release(&ctx, nullptr);
}

// A member in this process whose reference the class-binding engine made is asked for its other
// interfaces through its class object and called in process: here another ClusterServer.
TEST_F(ClusterCalls, AnInProcessMemberIsCalledThroughItsOwnInterfaces) {
  CompRef* inner = make(kClusterServerClass.clsid);
  RuxInterface* innerAdmin = handOut(inner, clusteradmin::kServerAdministration);
  CompRef* outer = nullptr;
  ASSERT_EQ(ctx.objOps->createByClsid(&ctx, &kClusterServerClass.clsid, &outer), HQ_OK);
  ClusterInitRecord init{&member, nullptr, innerAdmin};
  ASSERT_EQ(outer->classObject->init(outer, &ctx, &init), HQ_OK);
  auto* info =
      static_cast<clsr::ServerInformation_1_0*>(handOut(outer, clusteradmin::kServerInformation));
  uint8_t administrator = 0;
  EXPECT_EQ(info->IsAdministrator(&ctx, &administrator), HQ_OK);
  EXPECT_EQ(administrator, 1);
  RuxInterface* outerAdmin = nullptr;
  ASSERT_EQ(serverClass()->queryInterface(outer, &ctx, &clusteradmin::kServerAdministration,
                                          &outerAdmin),
            HQ_OK);
  EXPECT_EQ(static_cast<clsr::ServerAdministration_1_0*>(outerAdmin)->PauseServer(&ctx), HQ_OK);
  EXPECT_EQ(member.calls.back(),
            (std::pair{clusteradmin::kServerAdministration, clusteradmin::method::kPauseServer}));
  outerAdmin->release(&ctx, nullptr);
  EXPECT_EQ(serverClass()->terminate(&ctx, outer), HQ_OK);
  EXPECT_EQ(serverClass()->terminate(&ctx, inner), HQ_OK);
  info->release(&ctx, nullptr);
  innerAdmin->release(&ctx, nullptr);
}

// A remote caller's call comes through the invoke stub of its slot; Init has none.
TEST_F(ClusterCalls, InvokeStubsRunTheSlotsOfTheirDescriptors) {
  CompRef* ref = make(kClusterServerClass.clsid);
  uint8_t administrator = 0;
  EXPECT_EQ(invoke(ref, kClusterServerClass, 2, clusteradmin::method::kIsAdministrator,
                   {ruxArgCell<RUX_ARG_BOOL_OUT>(&administrator)}),
            HQ_OK);
  EXPECT_EQ(administrator, 1);
  EXPECT_EQ(invoke(ref, kClusterServerClass, 1, clusteradmin::method::kPauseServer, {}), HQ_OK);
  // The record must name the method its slot runs, with its cells.
  EXPECT_EQ(invoke(ref, kClusterServerClass, 1, clusteradmin::method::kPauseServer,
                   {ruxArgCell<RUX_ARG_BOOL_OUT>(&administrator)}),
            HQ_E_INVALID_ARG);
  CallRecord record;
  record.compRef = ref;
  serverClass()->invoke(0, &record, &ctx);
  EXPECT_EQ(record.result, HQ_E_RUX_NO_METHOD);
  // Close through its stub ends the component once the call has returned.
  EXPECT_EQ(invoke(ref, kClusterServerClass, 0, clusteradmin::method::kClose, {}), HQ_OK);
  EXPECT_EQ(live(), 0u);
  hqRuxDropCompRefUse(&ctx, ref);
}

}  // namespace
}  // namespace hq::testing
