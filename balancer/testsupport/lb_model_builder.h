// Builds load-balancing models for unit tests without the metadata loader: logical servers and
// server definitions of the hatcher, clusters with their servers, endpoints, peers and connection
// instances, hosts and machines, filled as the constructors leave them. Records come from the
// processor's pool, texts are runtime strings of the builder's call context.
//
// The builder releases at its end every record it made that the test did not hand to a destroy
// routine of its own (forget() says which), children before parents; the hatcher's definitions
// it made live exactly as long as the builder.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"

namespace hq {
struct LogicalServerDef;
struct ServerDef;
}  // namespace hq

namespace hq::testing {

class LbModelBuilder {
 public:
  LbModelBuilder(LbProcessor* processor, CallCtx* ctx);
  ~LbModelBuilder();
  LbModelBuilder(const LbModelBuilder&) = delete;
  LbModelBuilder& operator=(const LbModelBuilder&) = delete;

  // The hatcher's definitions. A logical server is usable and load-balanced.
  LogicalServerDef* logicalServer(std::u16string_view id, std::u16string_view name,
                                  std::u16string_view classId = {});
  ServerDef* serverDef(LogicalServerDef* logicalServer, std::u16string_view id,
                       std::u16string_view name, uint8_t perClientLaunch = 0);

  // A cluster of the logical server (made when null, named after the id), appended to the
  // processor's clusters, with its lock, its three events and its cells initialised.
  LbCluster* cluster(std::u16string_view id, LogicalServerDef* definition = nullptr,
                     uint32_t peerObject = LB_PEER_OBJECT_HATCHER, LbAlgorithm* algorithm = nullptr);
  // A machine appended to the processor's machines, with its lock.
  LbMachine* machine(std::u16string_view name, bool local = false);
  // A host appended to the processor's hosts, on the machine, with a LoadBalance endpoint on the
  // port (none for port 0).
  LbHost* host(std::u16string_view id, std::u16string_view name, LbMachine* machine,
               uint32_t port = 0, bool local = false);
  // A server of the cluster with a fresh definition copy (valid 1), joined to the host when given
  // (machines: the host's).
  LbServer* server(LbCluster* cluster, std::u16string_view id, LbHost* host = nullptr);
  // An endpoint of the server: kind LB_ENDPOINT_BRIDGE becomes its bridgeEndpoint, MultiBridge is
  // appended to its endpoints (and marks the cluster multiBridge).
  LbEndpoint* endpoint(LbServer* server, std::u16string_view id, uint32_t kind, uint32_t port);
  // A peer of the cluster, named "<host or server id>_@<machine name>", inserted in caseless
  // name order after its equals; local: it becomes the cluster's localPeer.
  LbPeer* peer(LbCluster* cluster, LbMachine* machine, LbHost* host, bool local = false);
  LbPeer* peer(LbCluster* cluster, LbMachine* machine, LbServer* server, bool local = false);
  // The instance of the endpoint on the peer, "<endpoint id>_!<peer name>", in the endpoint's
  // instances, the peer's list and, when balanced, the cluster's list; with its lock and event.
  LbConnInst* instance(LbEndpoint* endpoint, LbPeer* peer, uint32_t state = LB_INST_IDLE);

  // The record was released by the test (through the code under test): the builder leaves it.
  void forget(const void* record);
  // A cluster the code under test made, released by the builder with its own at its end.
  void adopt(LbCluster* cluster);

  // A runtime string copy of the text, made through the builder's context (freed by the builder
  // only when it is a field of a record it releases).
  RuxString* string(std::u16string_view text);

 private:
  void releaseCluster(LbCluster* cluster);
  void releaseServer(LbServer* server);
  void releaseEndpoint(LbEndpoint* endpoint);
  void releaseInstance(LbConnInst* instance);
  void releasePeer(LbPeer* peer);
  void releaseHost(LbHost* host);
  void releaseMachine(LbMachine* machine);
  bool made(const void* record) const { return made_.count(record) != 0; }
  LbPeer* addPeer(LbCluster* cluster, LbMachine* machine, void* hostOrServer, RuxString* ownerId,
                  bool local);

  LbProcessor* processor_;
  CallCtx* ctx_;
  std::set<const void*> made_;
  std::vector<LbCluster*> clusters_;
  std::vector<LbHost*> hosts_;
  std::vector<LbMachine*> machines_;
  std::deque<std::u16string> texts_;
  std::deque<std::unique_ptr<LogicalServerDef>> logicalServers_;
  std::deque<std::unique_ptr<ServerDef>> serverDefs_;
  std::deque<std::vector<ServerDef*>> serverArrays_;
};

}  // namespace hq::testing
