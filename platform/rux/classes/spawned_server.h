// SpawnedServer: one launched server as GetSpawnedServer hands it out. It holds what its init
// record names for as long as it lives: a use of the Server Hatcher's reference, its own
// reference to the launched server's registered interface, and copies of the ids and names.
// Queried for ServerAdministration, ServerInformation or ServerSessions it hands out that
// interface of the launched server itself, asked of the server over its registration: calls
// through it go to the server, as the hatcher. Only a caller GetSpawnedServer admitted holds a
// SpawnedServer, and the hatcher hands it that reference only where its own checks admit the
// caller to administer the server.
#pragma once

#include <string>

#include "hq/rux_runtime_classes.h"
#include "platform/rux/classes/runtime_class.h"

namespace hq::rux {

class SpawnedServer final : public RuntimeComponent {
 public:
  // Takes a SpawnedServerInit.
  Status init(CallCtx* ctx, void* record) override;
  void close(CallCtx* ctx) override;
  // HQ_E_NOT_SUPPORTED without the launched server's reference; HQ_E_RUX_NO_INTERFACE for an
  // interface the server does not offer (or not one of the three); else the server's query's
  // status.
  Status queryOther(CallCtx* ctx, const RuxUuid& iid, RuxInterface** out) override;

  CompRef* hatcher() const { return hatcher_; }
  RuxInterface* launched() const { return launched_; }
  const RuxUuid& serverId() const { return serverId_; }
  const RuxUuid& classId() const { return classId_; }
  const std::u16string& logicalServer() const { return logicalServer_; }
  const std::u16string& server() const { return server_; }

 private:
  CompRef* hatcher_ = nullptr;
  RuxInterface* launched_ = nullptr;
  RuxUuid serverId_{};
  RuxUuid classId_{};
  std::u16string logicalServer_;
  std::u16string server_;
};

}  // namespace hq::rux
