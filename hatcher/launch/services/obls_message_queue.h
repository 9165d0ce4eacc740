// The message-queue launch service: servers that take their work from a queue instead of a
// client. All queue servers of one configuration share one session identifier, published as
// "SRVHATCH.INSTANCE" and given to each server as ZELQSID, so that a stop message built from the
// named value reaches every one of them.
#pragma once

#include <cstdint>

#include "hatcher/launch/launch_service.h"
#include "hatcher/launch/services/obls_pool_service.h"

namespace hq {

class MessageQueueLaunchService final : public LaunchService {
 public:
  MessageQueueLaunchService(HatcherConfig* config, ServerDef* def) : config_(config), def_(def) {}
  Status destroy() override { return oblsPoolDelete(this, config_->pool); }
  // Makes the configuration's session identifier when it has none yet, and publishes it; the
  // constructor's steps that can fail.
  Status publishSessionId();
  const char16_t* sessionIdText() const { return config_->queueSessionIdText; }
  ServerDef* definition() const override { return def_; }
  HatcherConfig* configuration() const override { return config_; }
  // The launch user is the definition's run-as user; a definition without one launches as the
  // session user from its first launch on. The child is not watched: a queue server never
  // connects back.
  Status prepareChild(CallCtx* ctx, const LaunchArgs* args, uint8_t key[16], StatusSink* sink,
                      ChildRec** child) override;
  // The standard options, no server parameters; ZELQSID, ZELQMGR, ZELQUEUE and the definition's
  // environment; the start completes the caller's waiter.
  Status buildRequest(CallCtx* ctx, ChildRec* child, StatusSink* sink,
                      LaunchRequest** request) override;
  Status start(LaunchRequest* request, StatusSink* sink) override;

 private:
  friend Status oblsPoolDelete<MessageQueueLaunchService>(MessageQueueLaunchService*, MemPool*);
  ~MessageQueueLaunchService() = default;
  Status fillEnvironment(ChildRec* child);
  HatcherConfig* config_;
  ServerDef* def_;
};

}  // namespace hq
