// The standard launch service: servers started on this host through hqels, in one of four modes.
#pragma once

#include "hatcher/launch/launch_service.h"
#include "hatcher/launch/services/obls_pool_service.h"

namespace hq {

class StandardLaunchService final : public LaunchService {
 public:
  StandardLaunchService(HatcherConfig* config, ServerDef* def, LaunchMode mode)
      : config_(config), def_(def), mode_(mode) {}
  Status destroy() override { return oblsPoolDelete(this, config_->pool); }
  LaunchMode mode() const { return mode_; }
  ServerDef* definition() const override { return def_; }
  HatcherConfig* configuration() const override { return config_; }
  Status prepareChild(CallCtx* ctx, const LaunchArgs* args, uint8_t key[16], StatusSink* sink,
                      ChildRec** child) override;
  Status buildRequest(CallCtx* ctx, ChildRec* child, StatusSink* sink,
                      LaunchRequest** request) override;
  Status start(LaunchRequest* request, StatusSink* sink) override;
  // Pooled and delayed-connection servers: the start waits for the hand-over.
  bool startWaits() const override;

 private:
  // The mode of one launch: the service's, but for a client of a delayed-connection service that
  // cannot be redirected, which is handed over as a plain server's client is.
  LaunchMode modeFor(const LaunchClient* client) const;
  friend Status oblsPoolDelete<StandardLaunchService>(StandardLaunchService*, MemPool*);
  ~StandardLaunchService() = default;
  HatcherConfig* config_;
  ServerDef* def_;
  LaunchMode mode_;
};

}  // namespace hq
