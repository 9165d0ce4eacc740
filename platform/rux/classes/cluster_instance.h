// ClusterInstance: one cluster as GetClusterInstance hands it out. The logical server it stands
// for belongs to a configuration that a refresh may end, so it keeps copies of the logical
// server's id and name, read during init (the caller holds the configuration), never the record.
// Its ClusterAdministration methods go to the Server Hatcher's host, which finds the cluster by
// that id each time; a cluster a refresh removed answers HQ_E_CLUSTER_UNAVAILABLE.
#pragma once

#include <string>

#include "hq/rux_runtime_classes.h"
#include "platform/rux/classes/runtime_class.h"

namespace hq::rux {

class ClusterInstance final : public RuntimeComponent {
 public:
  // Takes a ClusterInstanceInit.
  Status init(CallCtx* ctx, void* record) override;
  Status call(CallCtx* ctx, size_t slot, ArgCell* cells) override;
  void close(CallCtx* ctx) override;

  const std::u16string& id() const { return id_; }
  const std::u16string& name() const { return name_; }
  CompRef* hatcher() const { return hatcher_; }

 private:
  Status stopCluster(CallCtx* ctx);
  Status deferredStopCluster(CallCtx* ctx);
  Status pauseCluster(CallCtx* ctx);
  Status continueCluster(CallCtx* ctx);
  Status resetClusterPerformanceCounters(CallCtx* ctx);
  Status listClientsInCluster(CallCtx* ctx, RuxArray** clients, RuxArray** servers,
                              RuxArray** clientHosts, RuxArray** enterTimes);
  Status getClusterServersState(CallCtx* ctx, RuxArray** servers, RuxArray** states);
  Status listClusterSessions(CallCtx* ctx, RuxString* userFilter, RuxArray** sessionIds,
                             RuxArray** servers, RuxArray** owners, RuxArray** inactive);
  Status useClusterSession(CallCtx* ctx, RuxUuid serverId, RuxUuid sessionId,
                           RuxInterface** retval);
  Status useClusterServer(CallCtx* ctx, RuxUuid serverId, RuxInterface** retval);

  // Hands `call` to the host; its outputs are null until the host sets them.
  Status administer(CallCtx* ctx, ClusterAdminCall& call);

  std::u16string id_;
  std::u16string name_;
  CompRef* hatcher_ = nullptr;
  const ClusterInstanceHost* host_ = nullptr;
};

}  // namespace hq::rux
