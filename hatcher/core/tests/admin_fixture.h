// The ported-server fixture with the doubles the administration and load-balancing methods reach
// (the generic server administration in the call context, the processor in the configuration)
// and a method logger of the call's own.
#pragma once

#include <string>
#include <vector>

#include "hatcher/class/component.h"
#include "hatcher/core/tests/admin_doubles.h"
#include "hatcher/core/tests/ported_server_fixture.h"

namespace hq::testing {

class AdminFixture : public PortedServerFixture {
 protected:
  void SetUp() override {
    setUpPorted(&launchService_);
    ctx.appLogger = &methodLogger;
    ctx.serverServices = &services;
    services.admin = &admin;
    state.compRef = &compRef;
    admin.expectedRef = &compRef;
    component.state = &state;
    processor.configLock = state.configLock;
    config.processor = &processor;
  }
  void TearDown() override {
    for (RuxString* text : texts_) ctx.ctxOps->freeString(&ctx, 1, text);
    PortedServerFixture::TearDown();
  }

  // A runtime string freed with the fixture.
  RuxString* text(const std::u16string& value) {
    RuxString* made = nullptr;
    EXPECT_EQ(ctx.ctxOps->newString(&ctx, 1, static_cast<uint32_t>(value.size()), &made), HQ_OK);
    std::copy(value.begin(), value.end(), made->text());
    texts_.push_back(made);
    return made;
  }
  // The configuration's logical servers become these.
  void setLogicalServers(std::vector<LogicalServerDef*> list) {
    logicalServers_ = std::move(list);
    config.logicalServers = logicalServers_.data();
    config.logicalServerCount = static_cast<int32_t>(logicalServers_.size());
  }
  bool loggedOn(const RecordingLogger& on, uint32_t msgId) const {
    va_list none{};
    std::u16string id = messageId(msgId, none);
    for (const LogRecord& record : on.records)
      if (record.level == LOG_ERROR && record.text == id) return true;
    return false;
  }

  RecordingLogger methodLogger{LOG_ALL, messageId};
  RecordingAdmin admin;
  RuxServerServices services;
  RecordingProcessor processor;
  CompRef compRef;
  Component component;

 private:
  UnusedLaunchService launchService_{&config, &def};
  std::vector<RuxString*> texts_;
  std::vector<LogicalServerDef*> logicalServers_;
};

}  // namespace hq::testing
