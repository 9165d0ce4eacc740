// The LaunchedServerActivity methods on a HatcherState with a configuration: a load-balanced
// logical server with one server definition on a listen port, a recording load balancer, a
// bound call context whose posts are kept, and launched servers entered in the table as a launch
// enters them, registered on connection kOwnConnection.
#pragma once

#include <string>
#include <vector>

#include "hatcher/class/component.h"
#include "hatcher/core/listen_port.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/launched_server_activity.h"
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

class LsaFixture : public LaunchFixture {
 protected:
  // The remote-call connection a test server registered on, and another one.
  static constexpr uint64_t kOwnConnection = 7;
  static constexpr uint64_t kOtherConnection = 9;

  void SetUp() override {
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
    config.listenPorts = &port;
    def.listenPort = &port;
    def.defined = 1;
    def.lbServer = &balancer;
    def.launchService = &service;
    logical.isLoadBalanced = 1;
    component.state = &state;
    ASSERT_EQ(hqRuxSessionBind(&ctx, HQ_CALL_CTX_SIZE, nullptr), HQ_OK);
    ctx.sink = &clientSink;
  }
  void TearDown() override {
    for (RuxString* text : texts_) ctx.ctxOps->freeString(&ctx, 1, text);
    hqRuxCtxEnd(&ctx);
    state.launchedServers->hqMapClear();
    config.listenPortLock->release();
    LaunchFixture::TearDown();
  }

  // A launched server of the current configuration in the table (unheld), registered on
  // kOwnConnection, launched for user "alice".
  ChildRec* addChild(const char16_t* user = u"alice") {
    uint8_t key[16] = {};
    ChildRec* child = nullptr;
    EXPECT_EQ(shtcChildCreate(&service, user, nullptr, nullptr, key, SHTC_CHILD_IN_TABLE, &child), HQ_OK);
    if (!child) return nullptr;
    state.launchedServers->hqMapUnhold(child->tableNode);
    child->tableNode = nullptr;
    child->registrationConnection.store(kOwnConnection);
    return child;
  }
  static RuxUuid idOf(const ChildRec* child) {
    RuxUuid id;
    std::memcpy(id.bytes, child->serverUuid, sizeof id.bytes);
    return id;
  }
  // A runtime string freed with the fixture.
  RuxString* text(const std::u16string& value) {
    RuxString* made = nullptr;
    EXPECT_EQ(ctx.ctxOps->newString(&ctx, 1, static_cast<uint32_t>(value.size()), &made), HQ_OK);
    std::memcpy(made->text(), value.data(), value.size() * sizeof(char16_t));
    texts_.push_back(made);
    return made;
  }
  static std::u16string textOf(const RuxString* value) {
    return value ? std::u16string(value->text(), value->units()) : u"(null)";
  }
  bool posted(uint32_t msgId) const {
    for (const Post& post : clientSink.posts)
      if (post.msgId == msgId) return true;
    return false;
  }

  ListenPort port{};
  RecordingLbServer balancer;
  UnusedLaunchService service{&config, &def};
  Component component;
  CallCtx ctx{};
  RecordingSink clientSink;

 private:
  std::u16string hostName_ = u"thishost";
  char16_t* hostNames_[1] = {};
  int32_t hostNameLengths_[1] = {};
  std::vector<RuxString*> texts_;
};

}  // namespace hq::testing
