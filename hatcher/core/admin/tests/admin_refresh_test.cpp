// Refresh on a started Server Hatcher: the pause and continue around the teardown go through the
// runtime's generic server administration; a refused pause changes nothing; a refused continue
// still leaves a configuration; two refreshes at once rebuild once; and the methods that read the
// configuration fail at once, without waiting, while a refresh rebuilds it.
#include <future>
#include <thread>

#include "hatcher/core/hatcher_administration.h"
#include "hatcher/core/hatcher_information.h"
#include "hatcher/core/balancing/lb_forwarders.h"
#include "hatcher/core/operator/operator_admin.h"
#include "hatcher/core/tests/admin_doubles.h"
#include "hatcher/core/tests/started_hatcher.h"
#include "hq/hqruxpeb.h"

namespace hq::testing {
namespace {

class AdminRefreshTest : public StartedHatcher {
 protected:
  void SetUp() override {
    StartedHatcher::SetUp();
    writeConfig(hatcherLdif(claimedPort(), {}));
    ASSERT_EQ(start(), HQ_OK);
    services_.admin = &admin;
    context.serverServices = &services_;
    admin.expectedRef = state.compRef;
  }
  ServerRuntime* runtime() { return static_cast<ServerRuntime*>(state.serverRuntime); }

  // A refresh on a thread of its own with a context of its own, as a second caller makes it.
  std::thread refreshAside(std::promise<Status>* result) {
    return std::thread([this, result] {
      BoundCallCtx bound;
      bound.get()->serverServices = &services_;
      result->set_value(shtcRefresh(&component, bound.get()));
    });
  }
  // The refresh aside stops in the administration's entry `at` until the test lets it go.
  void stopAsideIn(const std::string& at) {
    admin.hook = [this, at](const std::string& entry) {
      if (entry != at) return;
      reached_.set_value();
      letGo_.get_future().wait();
    };
  }
  void waitUntilStopped() { reached_.get_future().wait(); }
  void letGo() { letGo_.set_value(); }

  RecordingAdmin admin;

 private:
  RuxServerServices services_;
  std::promise<void> reached_, letGo_;
};

TEST_F(AdminRefreshTest, TheServerIsPausedForTheTeardownThroughTheRuntime) {
  double before = state.generation;
  EXPECT_EQ(shtcRefresh(&component, &context), HQ_OK);
  EXPECT_EQ(admin.log.calls(), (std::vector<std::string>{"pause", "continue"}));
  EXPECT_NE(state.generation, before);
  EXPECT_NE(state.config, nullptr);

  // A server paused already stays paused: neither paused again nor continued.
  admin.log.clear();
  runtime()->setServerState(HQ_SERVER_STATE_PAUSED);
  EXPECT_EQ(shtcRefresh(&component, &context), HQ_OK);
  EXPECT_TRUE(admin.log.calls().empty());
  EXPECT_EQ(runtime()->serverState(), HQ_SERVER_STATE_PAUSED);
  runtime()->setServerState(HQ_SERVER_STATE_RUNNING);
}

// A server that cannot be paused (it is stopping) is not refreshed: the configuration stays, and
// the refresh can run later.
TEST_F(AdminRefreshTest, ARefusedPauseChangesNothing) {
  admin.answer = [](const std::string& entry) {
    return entry == "pause" ? HQ_E_RUX_SERVER_NOT_RUNNING : HQ_OK;
  };
  HatcherConfig* config = state.config;
  double before = state.generation;
  EXPECT_EQ(shtcRefresh(&component, &context), HQ_E_RUX_SERVER_NOT_RUNNING);
  EXPECT_EQ(admin.log.calls(), std::vector<std::string>{"pause"});
  EXPECT_EQ(state.config, config);
  EXPECT_EQ(state.generation, before);
  EXPECT_EQ(component.refresh, 0u);
  EXPECT_EQ(state.stopStatus, 0u);

  admin.answer = [](const std::string&) { return HQ_OK; };
  EXPECT_EQ(shtcRefresh(&component, &context), HQ_OK);
  EXPECT_NE(state.generation, before);
}

// Someone continued (or stopped) the server meanwhile: the refresh still loads the configuration,
// so the server never serves without one, and answers the refusal.
TEST_F(AdminRefreshTest, ARefusedContinueStillLoadsTheConfiguration) {
  admin.answer = [](const std::string& entry) {
    return entry == "continue" ? HQ_E_RUX_SERVER_NOT_PAUSED : HQ_OK;
  };
  double before = state.generation;
  EXPECT_EQ(shtcRefresh(&component, &context), HQ_E_RUX_SERVER_NOT_PAUSED);
  EXPECT_NE(state.config, nullptr);
  EXPECT_NE(state.generation, before);
  EXPECT_EQ(state.stopStatus, 0u) << "not a failed refresh";
}

TEST_F(AdminRefreshTest, OfTwoRefreshesAtOnceOneDoesNothing) {
  stopAsideIn("pause");
  std::promise<Status> aside;
  std::thread first = refreshAside(&aside);
  waitUntilStopped();
  double before = state.generation;
  HatcherConfig* config = state.config;
  EXPECT_EQ(shtcRefresh(&component, &context), HQ_OK);
  EXPECT_EQ(state.generation, before);
  EXPECT_EQ(state.config, config);
  letGo();
  first.join();
  EXPECT_EQ(aside.get_future().get(), HQ_OK);
  EXPECT_NE(state.generation, before);
  EXPECT_EQ(admin.log.calls(), (std::vector<std::string>{"pause", "continue"})) << "one rebuild";
}

// Between the teardown and the load there is no configuration: what reads it fails at once.
TEST_F(AdminRefreshTest, MethodsDuringARefreshFailAtOnce) {
  stopAsideIn("continue");
  std::promise<Status> aside;
  std::thread refresh = refreshAside(&aside);
  waitUntilStopped();
  RuxString* name = nullptr;
  ASSERT_EQ(context.ctxOps->newString(&context, 1, 0, &name), HQ_OK);
  RuxArray* arrays[5] = {};
  RuxUuid uuid{};
  uint8_t active = 0;
  struct Case {
    const char* method;
    std::function<Status()> call;
    Status status;
  } const cases[] = {
      {"ListDefinedServers",
       [&] {
         return shtcInfoListDefinedServers(&component, &context, name, &arrays[0], &arrays[1], &arrays[2]);
       },
       SHTC_E_CONFIG_BUSY},
      {"ListLaunchedServers",
       [&] {
         return shtcInfoListLaunchedServers(&component, &context, name, &arrays[0], &arrays[1], &arrays[2],
                                            &arrays[3], &arrays[4]);
       },
       SHTC_E_CONFIG_BUSY},
      {"GetRunningInstances",
       [&] { return shtcLbGetRunningInstances(&component, &context, name, &arrays[0], &arrays[1]); },
       SHTC_E_CONFIG_BUSY},
      {"HtcStartServer", [&] { return shtcLbHtcStartServer(&component, &context, name, 0, &active, &uuid); },
       SHTC_E_SERVER_UNKNOWN},
      {"CacheFlush", [&] { return shtcCacheFlush(&component, &context); }, SHTC_E_ADMIN_51A},
  };
  for (const Case& c : cases) {
    context.resultCode = 0;
    EXPECT_EQ(c.call(), c.status) << c.method;
    EXPECT_EQ(context.resultCode, c.status) << c.method;
  }
  for (RuxArray* array : arrays) EXPECT_EQ(array, nullptr);
  letGo();
  refresh.join();
  EXPECT_EQ(aside.get_future().get(), HQ_OK);
  EXPECT_NE(state.config, nullptr);
  context.ctxOps->freeString(&context, 1, name);
}

}  // namespace
}  // namespace hq::testing
