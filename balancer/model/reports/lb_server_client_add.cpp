// A launched server reports a client in: the instance's counts rise, its oldest pending client
// becomes the connected one, and the algorithm and the peers hear of it.
#include <string>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/model/reports/lb_client_counts.h"
#include "balancer/model/reports/lb_ignored_clients.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/model/reports/lb_running_check.h"
#include "balancer/processor/counters/lb_counters.h"
#include "hatcher/config/logical_server_def.h"
#include "runtime/frame/log.h"
#include "runtime/guid/guid_text.h"

namespace hq {

namespace {

// A MultiBridge server's client that load balancing did not send (no client was pending): it is
// kept aside so that its leaving is not counted either.
Status ignoreClient(LbServer* server, LbConnInst* instance, const char16_t* client, uint32_t length) {
  // The result is held back until the instance is unlocked, so a failed add does not leave the
  // lock taken; if the unlock fails too, its status is the one returned.
  Status status = lbIgnoredClientAdd(instance, client, length);
  if (Status unlocked = lbalgConnInstUnlock(instance, 1)) return unlocked;
  if (status != HQ_OK) return status;
  const LogicalServerDef* logical = server->cluster->definition;
  std::u16string clusterId(server->cluster->id ? server->cluster->id->text() : u"",
                           server->cluster->id ? server->cluster->id->units() : 0);
  HQ_LOG_TEXT(server->processor->runtimeLogger, LOG_DEBUG,
              "Ignoring request to add client in cluster %.*s (%s) as this client is not tracked by load balancing.",
              int(logical ? logical->nameLength : 0), logical ? logical->name : u"", clusterId.c_str());
  return HQ_OK;
}

}  // namespace

Status LbServer::lbServerAddClient(StatusSink*, const char16_t* client, uint32_t clientLength, const uint8_t key[16]) {
  if (!lbServerBridgeInstance(this)) return HQ_E_INVALID_ARG;
  if (Status status = lbServerRunningCheck(this)) return status;
  MapNode* node = nullptr;
  LbConnInst* instance = nullptr;
  if (Status status = lbClientResolve(this, key, &node, &instance)) return status;
  // A key that resolves to no node is an error here, while a client's removal or a disconnect with
  // such a key returns HQ_OK.
  if (!node) {
    // The extra zeroed unit terminates the text for the log.
    char16_t text[kGuidTextLength + 1] = {};
    hqGuidToText16(reinterpret_cast<const Guid*>(key), text);
    HQ_LOG_MSG(processor->runtimeLogger, LOG_ERROR, LB_MSG_INSTANCE_UUID, text);
    return LB_E_INSTANCE_UPDATE;
  }
  lbUuidMapUnhold(processor, node);

  if (Status status = lbalgConnInstLock(instance, 1, 1, 1)) return status;
  // All three conditions matter: a registering process adds its existing clients with a null name
  // and length 0, so they are counted below even though none was pending.
  if (instance->endpoint->kind == LB_ENDPOINT_MULTIBRIDGE && instance->pendingClients <= 0 && client &&
      clientLength > 0)
    return ignoreClient(this, instance, client, clientLength);

  ++instance->currentClients;
  ++instance->totalClients;
  // An abandoned process's clients stay out of the machine's and the parent's counts; removal and
  // disconnect skip the same two, so both sides must change together. Otherwise a parent at 2
  // current clients goes to 3 along with its process instance.
  if (instance->abandoned.get() == 0) {
    lbMachineClientIn(processor, lbInstanceMachine(instance));
    if (LbConnInst* parent = instance->parent) {
      ++parent->currentClients;
      ++parent->totalClients;
    }
    lbClientEndPending(this, instance);
  }
  // Raised for an abandoned process too, since a client's removal lowers it in either case.
  cluster->connectedClients.add(1);
  if (!cluster->parentPeer) cluster->successfulClients.add(1);
  // The lock is given back before the algorithm and the peers are told; a failure from here on
  // leaves the counts raised.
  if (Status status = lbalgConnInstUnlock(instance, 1)) return status;

  if (Status status = lbClientTell(this, instance, LB_OP_CLIENTADDED, LB_OP_CLIENTADDED)) return status;
  lbClientLogDone(this, instance, LB_MSG_CLIENT_ADDED);
  return HQ_OK;
}

}  // namespace hq
