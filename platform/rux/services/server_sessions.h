// The runtime's generic list of the hosting server's client sessions: the clients a hosting
// program serves itself (RuxServerHost::hostedClients), each as a session with the id it got when
// it came, its user as owner, and how long it has been silent.
#pragma once

#include "hq/rux_server_services.h"

namespace hq::rux {

class ServerAdmin;

class ServerSessions final : public RuxServerSessionsOps {
 public:
  // The clients are the ones of the host `admin` was lent.
  explicit ServerSessions(ServerAdmin& admin) : admin_(admin) {}

  Status sessionList(CompRef* ref, CallCtx* ctx, RuxString* userFilter, RuxArray** sessionIds,
                     RuxArray** owners, RuxArray** inactiveTimes) override;
  Status useSession(CompRef* ref, CallCtx* ctx, const RuxUuid* sessionId,
                    RuxInterface** retval) override;

 private:
  ServerAdmin& admin_;
};

}  // namespace hq::rux
