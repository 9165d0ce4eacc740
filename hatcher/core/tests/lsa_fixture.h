// The LaunchedServerActivity methods on a HatcherState with a configuration: a load-balanced
// logical server with one server definition on a listen port, a recording load balancer, a
// bound call context whose posts are kept, and launched servers entered in the table as a launch
// enters them, registered on connection kOwnConnection.
#pragma once

#include <string>
#include <vector>

#include "hatcher/class/component.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/activity/launched_server_activity.h"
#include "hatcher/core/tests/ported_server_fixture.h"

namespace hq::testing {

class LsaFixture : public PortedServerFixture {
 protected:
  // The remote-call connection a test server registered on, and another one.
  static constexpr uint64_t kOwnConnection = 7;
  static constexpr uint64_t kOtherConnection = 9;

  void SetUp() override {
    setUpPorted(&service);
    config.listenPorts = &port;
    component.state = &state;
  }
  void TearDown() override {
    for (RuxString* text : texts_) ctx.ctxOps->freeString(&ctx, 1, text);
    PortedServerFixture::TearDown();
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

  UnusedLaunchService service{&config, &def};
  Component component;

 private:
  std::vector<RuxString*> texts_;
};

}  // namespace hq::testing
