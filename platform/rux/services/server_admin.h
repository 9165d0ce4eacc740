// The runtime's generic administration of the hosting server: its state (running, paused,
// stopping) on the state word of the server runtime the hosting program lent, the stop and the
// deferred stop of the hosting program, the clients served now, the component's call figures and
// the access table read ahead.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "hq/rux_server_services.h"
#include "platform/rux/services/hosted_clients.h"

namespace hq::rux {

class Authorization;
class ServedConnections;

class ServerAdmin final : public RuxServerAdminOps {
 public:
  // `host` is where the lent host is kept (others read it there); `served` the connections whose
  // callers are the server's clients.
  ServerAdmin(std::atomic<RuxServerHost*>& host, ServedConnections& served,
              Authorization& authorization)
      : host_(host), served_(served), authorization_(authorization) {}

  Status continueServer(CompRef* ref, CallCtx* ctx, uint64_t reserved) override;
  Status deferredStopServer(CompRef* ref, CallCtx* ctx, uint64_t reserved) override;
  Status listClients(CompRef* ref, CallCtx* ctx, uint64_t reserved, RuxArray** clients,
                     RuxArray** clientHosts, RuxArray** enterTimes) override;
  Status pauseServer(CompRef* ref, CallCtx* ctx, uint64_t reserved) override;
  Status resetPerformanceCounters(CompRef* ref, CallCtx* ctx, uint64_t reserved) override;
  Status stopServer(CompRef* ref, CallCtx* ctx, uint64_t reserved) override;
  Status cacheFlush(CompRef* ref, CallCtx* ctx, uint64_t reserved) override;

  // The hosting program lends its host, or takes it back with null. Taking it back waits for the
  // entries that use it and forgets a deferred stop still waiting for its clients.
  void lendHost(RuxServerHost* host);
  // The lent host's state is stopping: new callers are not taken.
  bool stopping();
  // The clients the lent host serves itself, read while the host stays; false when no host is
  // lent or it serves none of its own.
  bool hostedClients(std::vector<HostedClient>* out);

 private:
  enum class Change { kPause, kContinue, kStop };

  // Moves the state word as `change` asks, or refuses; with `thenStop` the host stops after.
  Status change(CallCtx* ctx, Change change, bool thenStop);
  void stopHost();

  std::mutex mutex_;  // one state change at a time, and the host stays while it is used
  std::atomic<RuxServerHost*>& host_;
  ServedConnections& served_;
  Authorization& authorization_;
};

}  // namespace hq::rux
