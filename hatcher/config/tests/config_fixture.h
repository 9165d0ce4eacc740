// A HatcherState and a HatcherConfig on a real kernel, with counting pools that catch a second
// free of any block, and recording doubles of the neighbours the records hold.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "balancer/model/lb_server.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/launch/launch_service.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/testsupport/counting_pool.h"
#include "runtime/testsupport/recording_logger.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq::testing {

// How often each neighbour's destroy entry ran.
struct DestroyCounts {
  int launchServices = 0;
  int clusters = 0;
  int listenPorts = 0;
  int logicalServers = 0;
  int appServers = 0;
};

class RecordingLaunchService final : public LaunchService {
 public:
  explicit RecordingLaunchService(DestroyCounts* counts) : counts_(counts) {}
  Status destroy() override {
    ++counts_->launchServices;
    delete this;
    return HQ_OK;
  }
  ServerDef* definition() const override { return nullptr; }
  HatcherConfig* configuration() const override { return nullptr; }

 private:
  DestroyCounts* counts_;
};

class RecordingCluster final : public LbClusterEntries {
 public:
  explicit RecordingCluster(DestroyCounts* counts) : counts_(counts) {}
  void destroy() override {
    ++counts_->clusters;
    delete this;
  }
  Status lbClusterCompleteUpdate(CallCtx*) override { return HQ_OK; }
  Status lbClusterPostAvailableEvent(CallCtx*) override { return HQ_OK; }
  Status lbClusterGetServerNames(CallCtx*, const RuxString*, RuxString**) override { return HQ_E_NOT_SUPPORTED; }
  Status lbClusterCreateAdapter(CallCtx*, LbClusterAdapter**, LogicalServerDef*) override {
    return HQ_E_NOT_SUPPORTED;
  }

 private:
  DestroyCounts* counts_;
};

// Catalogue messages are recorded as their id, so tests can tell them apart whatever their text.
inline std::u16string renderMessageId(uint32_t msgId, va_list) {
  std::string id = std::to_string(msgId);
  return u"#" + std::u16string(id.begin(), id.end());
}

class ConfigFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = createHostKernel(KernelConfig{});
    ASSERT_NE(kernel_, nullptr);
    hqKernel = kernel_.get();
    state.kernel = kernel_.get();
    state.pool = &statePool;
    state.sink = &sink;
    state.logger = &logger;
    // A pointer value is the pointer itself.
    ASSERT_EQ(kernel_->hqNamedValueSet(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH, 0, HQ_NV_POINTER,
                                       &state, sizeof(void*), 0, 0),
              HQ_OK);
    config.pool = &configPool;
    config.hatcher = &state;
    LockAttrs attrs;
    config.listenPortLock = kernel_->hqLockCreate(&attrs, &sink, nullptr);
    ASSERT_NE(config.listenPortLock, nullptr);
    state.config = &config;
    current = this;
  }
  void TearDown() override {
    if (config.listenPortLock) config.listenPortLock->release();
    kernel_->hqNamedValueRemove(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH);
    current = nullptr;
    hqKernel = nullptr;
  }

  // A ListenPort on config's list whose destroy entry counts and unlinks it.
  ListenPort* addListenPort(uint16_t port);
  ServerDef* addServer(ListenPort* port, const char16_t* id);
  LogicalServerDef* addLogicalServer(const char16_t* id);
  // A named logical server without a cluster, freed by the real destroy entry.
  LogicalServerDef* addNamedLogicalServer(const char16_t* id, const char16_t* name);
  AppServerRec* addAppServer(const char16_t* id);
  static void attach(LogicalServerDef* logicalServer, ServerDef* def);
  static void attach(AppServerRec* appServer, LogicalServerDef* logicalServer);

  static Status countingListenPortFree(ListenPort* port);
  static Status countingLogicalServerFree(LogicalServerDef* logicalServer);
  static Status countingAppServerFree(AppServerRec* appServer);

  KernelHandle kernel_;
  CountingPool statePool;
  CountingPool configPool;
  RecordingSink sink;
  RecordingLogger logger{LOG_ALL, renderMessageId};
  HatcherState state{};
  HatcherConfig config{};
  DestroyCounts counts;
  static ConfigFixture* current;

  bool logged(uint32_t msgId, uint32_t level) const {
    va_list none{};
    std::u16string text = renderMessageId(msgId, none);
    for (const LogRecord& record : logger.records)
      if (record.level == level && record.text == text) return true;
    return false;
  }
};

}  // namespace hq::testing
