// The message-queue launch service: servers that take their work from a queue. Every service has
// a session identifier of its own, published as "SRVHATCH.INSTANCE" and given to its servers.
#pragma once

#include <cstdint>

#include "hatcher/launch/launch_service.h"
#include "hatcher/launch/obls_pool_service.h"

namespace hq {

class MessageQueueLaunchService final : public LaunchService {
 public:
  MessageQueueLaunchService(HatcherConfig* config, ServerDef* def) : config_(config), def_(def) {}
  Status destroy() override { return oblsPoolDelete(this, config_->pool); }
  // Makes the session identifier and publishes it; the constructor's steps that can fail.
  Status start();
  const char16_t* sessionIdText() const { return sessionIdText_; }
  ServerDef* definition() const override { return def_; }
  HatcherConfig* configuration() const override { return config_; }

 private:
  friend Status oblsPoolDelete<MessageQueueLaunchService>(MessageQueueLaunchService*, MemPool*);
  ~MessageQueueLaunchService() = default;
  HatcherConfig* config_;
  ServerDef* def_;
  uint8_t sessionId_[16] = {};
  char16_t sessionIdText_[37] = {};
};

}  // namespace hq
