// The runtime's generic administration of the hosting server: its state (running, paused,
// stopping) on the state word of the server runtime the hosting program lent, the stop and the
// deferred stop of the hosting program, the clients served now, the component's call figures and
// the access table read ahead.
#pragma once

#include "hq/rux_server_services.h"

namespace hq::rux {

class ServerAdmin final : public RuxServerAdminOps {
 public:
  Status continueServer(CompRef* ref, CallCtx* ctx, uint64_t reserved) override;
  Status deferredStopServer(CompRef* ref, CallCtx* ctx, uint64_t reserved) override;
  Status listClients(CompRef* ref, CallCtx* ctx, uint64_t reserved, RuxArray** clients,
                     RuxArray** clientHosts, RuxArray** enterTimes) override;
  Status pauseServer(CompRef* ref, CallCtx* ctx, uint64_t reserved) override;
  Status resetPerformanceCounters(CompRef* ref, CallCtx* ctx, uint64_t reserved) override;
  Status stopServer(CompRef* ref, CallCtx* ctx, uint64_t reserved) override;
  Status cacheFlush(CompRef* ref, CallCtx* ctx, uint64_t reserved) override;
};

}  // namespace hq::rux
