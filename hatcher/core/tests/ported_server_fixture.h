// The launch fixture's definition on listen port 4000 of a hatcher known as "thishost", with a
// recording load balancer and a bound call context whose posts are kept: what the Bridge entries
// and the launched-server activity methods run on.
#pragma once

#include <string>

#include "hatcher/core/start/listen_port.h"
#include "hatcher/core/tests/recording_lb_server.h"
#include "hatcher/launch/tests/launch_fixture.h"
#include "runtime/rux/session_bind.h"

namespace hq::testing {

// A definition's launch service that is never asked to launch: children are made directly.
class UnusedLaunchService final : public LaunchService {
 public:
  UnusedLaunchService(HatcherConfig* config, ServerDef* def) : config_(config), def_(def) {}
  Status destroy() override { return HQ_OK; }
  ServerDef* definition() const override { return def_; }
  HatcherConfig* configuration() const override { return config_; }

 private:
  HatcherConfig* config_;
  ServerDef* def_;
};

class PortedServerFixture : public LaunchFixture {
 protected:
  // `launchService` becomes the definition's.
  void setUpPorted(LaunchService* launchService) {
    LaunchFixture::SetUp();
    hostNames_[0] = hostName_.data();
    hostNameLengths_[0] = static_cast<int32_t>(hostName_.size());
    state.hostNames = hostNames_;
    state.hostNameLengths = hostNameLengths_;
    state.hostNameCount = 1;
    LockAttrs attrs{};
    config.listenPortLock = kernel_->hqLockCreate(&attrs, &sink, nullptr);
    port.port = 4000;
    port.servers = &def;
    def.listenPort = &port;
    def.defined = 1;
    def.lbServer = &balancer;
    def.launchService = launchService;
    logical.isLoadBalanced = 1;
    ASSERT_EQ(hqRuxSessionBind(&ctx, HQ_CALL_CTX_SIZE, nullptr), HQ_OK);
    ctx.sink = &clientSink;
  }
  void TearDown() override {
    hqRuxCtxEnd(&ctx);
    state.launchedServers->hqMapClear();
    config.listenPortLock->release();
    LaunchFixture::TearDown();
  }

  bool posted(uint32_t msgId) const {
    for (const Post& post : clientSink.posts)
      if (post.msgId == msgId) return true;
    return false;
  }

  ListenPort port{};
  RecordingLbServer balancer;
  CallCtx ctx{};
  RecordingSink clientSink;

 private:
  std::u16string hostName_ = u"thishost";
  char16_t* hostNames_[1] = {};
  int32_t hostNameLengths_[1] = {};
};

}  // namespace hq::testing
