// A Server Hatcher started as srvhatch starts it, on the real kernel, runtime, listener and
// server runtime, from an LDIF file the test writes (and may rewrite before a refresh). Ports are
// chosen at run time; everything the start made is torn down with the fixture.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "hatcher/class/component.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/start/hatcher_start.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/hqruxpeb.h"
#include "hq/rux.h"
#include "hq/rux_server_services.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"
#include "runtime/testsupport/claimed_port.h"
#include "runtime/testsupport/loopback_port.h"

namespace hq::testing {

// The hatcher of this host with a UUID port and one Bridge server per port.
inline std::string hatcherLdif(uint16_t uuidPort, const std::vector<uint16_t>& bridgePorts) {
  std::string text =
      "dn: zelHatcherCn=unit,ou=hatchers,dc=example,dc=org\n"
      "objectClass: zelHatcher\n"
      "zelHatcherCn: unit\n"
      "zelMachineDNSName: localhost\n"
      "zelUUIDPort: " + std::to_string(uuidPort) + "\n";
  for (size_t i = 0; i < bridgePorts.size(); ++i)
    text += "\ndn: zelServerCn=server" + std::to_string(i) + ",ou=servers,dc=example,dc=org\n"
            "objectClass: zelServer\n"
            "zelServerCn: server" + std::to_string(i) + "\n"
            "zelMachineDNSName: localhost\n"
            "zelProtocol: Bridge\n"
            "zelPort: " + std::to_string(bridgePorts[i]) + "\n"
            "zelCommand: /bin/true\n";
  return text;
}

// The runtime keys a component's items by its reference; the class is never asked for anything.
class UnitClass final : public RuxClassObject {
 public:
  Status init(CompRef*, CallCtx*, void*) override { return HQ_E_NOT_SUPPORTED; }
  Status classNew(CallCtx*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
  Status finalRelease(CallCtx*, CompRef*) override { return HQ_E_NOT_SUPPORTED; }
  Status queryInterface(CompRef*, CallCtx*, const RuxUuid*, RuxInterface**) override {
    return HQ_E_NOT_SUPPORTED;
  }
};

// What the hosting program lends the runtime's generic server services: the state word of the
// server runtime the test loaded. A stop is only counted.
class UnitHost final : public RuxServerHost {
 public:
  ServerRuntime* serverRuntime() override { return runtime; }
  void stop() override { ++stops; }
  ServerRuntime* runtime = nullptr;
  std::atomic<int> stops{0};
};

class StartedHatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = createHostKernel(KernelConfig{});
    ASSERT_NE(kernel_, nullptr);
    hqKernel = kernel_.get();
    char pattern[] = "/tmp/hq-core-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/hatcher.ldif";
    path16_.assign(path_.begin(), path_.end());
    fillState();
    RuxFactoryCell cell;
    ASSERT_EQ(hqRuxSessionBind(&context, HQ_CALL_CTX_SIZE, &cell), HQ_OK);
    bound_ = true;
    ASSERT_EQ(context.objOps->newCompRef(&classObject_, &context, &component.compRef), HQ_OK);
  }
  void TearDown() override {
    stop();
    if (component.compRef) context.objOps->destroyCompRef(&context, component.compRef);
    if (bound_) hqRuxCtxEnd(&context);
    kernel_->hqNamedValueRemove(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH);
    if (rux_) {
      rux_->setServerHost(nullptr);
      rux_->release();
    }
    for (ExtModuleHeader* extension : {static_cast<ExtModuleHeader*>(state.listener), state.serverRuntime})
      if (extension) extension->release();
    state.configLock->release();
    state.refreshGate->release();
    state.pool->hqPoolDestroy();
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
    hqKernel = nullptr;
  }

  void fillState() {
    state.kernel = kernel_.get();
    state.sink = kernel_->statusSink();
    state.pool = kernel_->hqPoolCreate(nullptr, state.sink, "unit state pool");
    state.logger = kernel_->loggerService()->hqLoggerByName(u"App.ServerHatcher", 17);
    LockAttrs attrs;
    state.configLock = kernel_->hqLockCreate(&attrs, state.sink, "unit configuration");
    state.refreshGate = kernel_->hqLockCreate(&attrs, state.sink, "unit refresh gate");
    state.listener = static_cast<ListenerService*>(kernel_->hqExtLoad(u"hqruxsam", 8, state.sink));
    state.serverRuntime = kernel_->hqExtLoad(u"hqruxpeb", 8, state.sink);
    auto* rux = static_cast<RuxExtension*>(kernel_->hqExtLoad(u"hqruxen", 7, state.sink));
    ASSERT_TRUE(state.listener && state.serverRuntime && rux);
    state.statistics = rux->statistics();
    host_.runtime = static_cast<ServerRuntime*>(state.serverRuntime);
    rux->setServerHost(&host_);
    rux_ = rux;
    state.sourceKind = SHTC_SOURCE_LDIF;
    state.sourceText = path16_.data();
    state.sourceTextLength = static_cast<int32_t>(path16_.size());
    ASSERT_EQ(kernel_->hqNamedValueSet(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH, 1, HQ_NV_POINTER, &state,
                                       sizeof(void*), 0, 0),
              HQ_OK);
  }

  void writeConfig(const std::string& text) { std::ofstream(path_) << text; }

  Status start() { return shtcHatcherConstruct(&component, &context); }
  // The teardown (also that of a failed start) releases and clears the extensions it was handed.
  void stop() {
    if (component.state) {
      EXPECT_EQ(shtcHatcherDestruct(&component, &context), HQ_OK);
    }
  }

  KernelHandle kernel_;
  HatcherState state{};
  Component component;
  CallCtx context{};
  UnitClass classObject_;
  UnitHost host_;
  RuxExtension* rux_ = nullptr;
  bool bound_ = false;
  std::string dir_;
  std::string path_;
  std::u16string path16_;
};

}  // namespace hq::testing
