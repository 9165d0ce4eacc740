// Making the connection instances of a cluster: one per pair of a server endpoint and a peer.
#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_conn_inst_destroy.h"
#include "balancer/algsupport/connections/lb_connect_options.h"
#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/model/records/lb_conn_insts.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_record_reads.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/guid.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "hq/host_map.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/guid/guid_text.h"
#include "runtime/rux/session_bind.h"

namespace hq {

namespace {

// Flags of the "Process Instance List" map.
constexpr uint32_t kProcessMapFlags = 0x20000000u;

// Accepts only the dashed 8-4-4-4-12 form. The length is compared first, so the dash positions lie
// inside the text and the parser, which is given no length, sees only text of the expected size.
// The parsed Guid is dropped; just its validity counts.
bool isUuidText(const char16_t* text, uint64_t length) {
  if (!text || length != kGuidTextLength) return false;
  for (uint64_t dash : {8, 13, 18, 23})
    if (text[dash] != u'-') return false;
  Guid guid;
  return hqGuidFromText16(text, &guid) == HQ_OK;
}

// An algorithm supplies its own instance record; without one a plain record comes from the
// processor's pool. The caller checks for null.
LbConnInst* allocInstance(LbProcessor* processor, LbAlgorithm* algorithm) {
  return algorithm ? algorithm->allocConnInst() : lbPoolNew<LbConnInst>(processor->pool);
}

// On failure the objects already made stay in the instance, and lbConnInstCreate releases them by
// destroying it. Each failed creation is reported as HQ_E_NOMEM.
Status makeKernelObjects(LbProcessor* processor, LbConnInst* instance) {
  StatusSink* sink = processor->statusSink;
  instance->lock = hqKernel->hqLockCreate(nullptr, sink, nullptr);
  if (!instance->lock) return HQ_E_NOMEM;
  MapAttrs attrs;
  attrs.flags = kProcessMapFlags;
  instance->processInstances = hqKernel->hqMapCreate(&attrs, sink, "Process Instance List");
  if (!instance->processInstances) return HQ_E_NOMEM;
  // The context must be the processor, because lbProcInstEntryFree casts it back to that. The
  // routine is set while the map is still empty, so no entry can leave without lowering its
  // parent's counts.
  instance->processInstances->hqMapSetEntryDestroy(lbProcInstEntryFree, processor);
  instance->ignoredClients = hqKernel->hqMapCreate(nullptr, sink, "Ignored Clients List");
  if (!instance->ignoredClients) return HQ_E_NOMEM;
  instance->ignoredClients->hqMapSetAttr(0, 1);
  instance->processCount.init(0);
  instance->stoppingProcesses.init(0);
  instance->connStart = hqKernel->hqEventCreate(nullptr, sink, "ConnStart");
  if (!instance->connStart) return HQ_E_NOMEM;
  instance->abandoned.init(0);
  return HQ_OK;
}

// Joins the endpoint's id and the peer's name: "E1" and "nodeA" give "E1_!nodeA". The old id is
// freed only after the new one exists, so a failure leaves the instance with the id it had.
Status formatId(LbProcessor* processor, CallCtx* ctx, LbPeer* peer, LbConnInst* instance) {
  const RuxString* endpointId = instance->endpoint->id;
  RuxString* id = nullptr;
  Status status = lbFormatRuxString(processor, ctx, &id, u"%.*s_!%.*s", lbTextUnits(endpointId), lbTextOf(endpointId),
                                    static_cast<int>(peer->name->units()), peer->name->text());
  if (status != HQ_OK) return status;
  lbRuxStringFree(ctx, &instance->id);
  instance->id = id;
  return HQ_OK;
}

// Fills and files a fresh instance; on failure the caller destroys it, and it is in no list then.
Status fillInstance(LbProcessor* processor, CallCtx* ctx, LbPeer* peer, LbEndpoint* endpoint,
                    LbConnInst* instance) {
  LbCluster* cluster = peer->cluster;
  bool here = peer->isLocal || peer->grid;
  instance->state = !here ? LB_INST_REMOTE
                    : cluster->peerObject == LB_PEER_OBJECT_SERVER ? LB_INST_RUNNING
                                                                   : LB_INST_IDLE;
  // Must precede formatId, which reads the endpoint's id through the instance.
  instance->endpoint = endpoint;
  instance->peer = peer;
  Status status = formatId(processor, ctx, peer, instance);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, status);
    return status;
  }

  const LogicalServerDef* definition = cluster->definition;
  // A class id that isn't a UUID is no failure: the instance is made and filed without a URI, and
  // only a debug line tells of it. A URI that can't be built from a valid id does end the
  // creation.
  if (definition && isUuidText(definition->classId, definition->classIdLength)) {
    status = lbalgBuildConnectUri(processor, peer->machine, endpoint, definition->classId,
                                  definition->classIdLength, &instance->uri);
    if (status != HQ_OK) return status;
  } else {
    HQ_LOG_TEXT(processor->initLogger, LOG_DEBUG,
                "The URI for instance %s was not created due to an invalid class identifier.",
                instance->id->text());
  }
  // Done before any filing, so an instance found in a list already has its lock, maps and event.
  status = makeKernelObjects(processor, instance);
  if (status != HQ_OK) return status;

  status = endpoint->instances.append(processor->pool, instance);
  if (status != HQ_OK) return status;
  // Exactly one endpoint kind counts as balanced, chosen by multiBridge. With it off, a
  // LB_ENDPOINT_MULTIBRIDGE instance still joins the endpoint's and the peer's lists but not the
  // cluster's.
  bool balanced = cluster->multiBridge ? endpoint->kind == LB_ENDPOINT_MULTIBRIDGE
                                       : endpoint->kind == LB_ENDPOINT_BRIDGE;
  if (balanced) {
    status = lbalgListAppend(processor, instance, &cluster->instances, &cluster->instancesLast);
    // The index was built from the list that has just changed, so it must not be used again as it
    // is.
    cluster->instanceIndex.invalidate();
  }
  if (status == HQ_OK) status = lbalgListAppend(processor, instance, &peer->instances, &peer->instancesLast);
  // The caller will destroy the instance, so no list may keep pointing to it. The peer's list
  // needs no undoing, as joining it is the last step that can fail.
  if (status != HQ_OK) {
    if (balanced) lbalgListRemove(processor, instance, &cluster->instances, &cluster->instancesLast);
    endpoint->instances.remove(instance);
    return status;
  }
  // Set only once nothing can fail any more, so localInstance never names an instance about to be
  // destroyed.
  if (here) endpoint->localInstance = instance;
  return HQ_OK;
}

Status createForServer(LbProcessor* processor, LbPeer* peer, LbServer* server) {
  Status status = HQ_OK;
  if (server->bridgeEndpoint) status = lbConnInstCreate(processor, peer, server->bridgeEndpoint);
  for (LbEndpoint* endpoint : server->endpoints) {
    // Checked at the head of the loop so that a failure of the bridge endpoint also stops the
    // others.
    if (status != HQ_OK) break;
    status = lbConnInstCreate(processor, peer, endpoint);
  }
  return status;
}

}  // namespace

// The call context is bound before the instance is allocated, because the failure path needs it to
// destroy a half-filled one.
Status lbConnInstCreate(LbProcessor* processor, LbPeer* peer, LbEndpoint* endpoint) {
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();

  LbConnInst* instance = allocInstance(processor, peer->cluster->algorithm);
  if (!instance) return HQ_E_NOMEM;
  Status status = fillInstance(processor, bound.get(), peer, endpoint, instance);
  if (status != HQ_OK) lbalgConnInstDestroy(instance, bound.get());
  return status;
}

// The instance must already have its endpoint, since the id is built from that endpoint's id and
// the peer's name.
Status lbConnInstFormatId(LbProcessor* processor, LbPeer* peer, LbConnInst* instance) {
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  return formatId(processor, bound.get(), peer, instance);
}

Status lbClusterCreatePeerInstances(LbProcessor* processor, LbCluster* cluster) {
  Status status = HQ_OK;
  for (LbPeer* peer : cluster->peers) {
    // Here the peer stands for one server, so its endpoints are taken without a machine check.
    if (cluster->peerObject == LB_PEER_OBJECT_SERVER) {
      status = createForServer(processor, peer, peer->server());
    } else {
      for (LbServer* server : peer->host()->servers) {
        // A host may launch servers of several clusters, and a server may not run on each machine.
        // For a peer on m1, a server of this cluster listing m1 and m2 is taken; one listing only
        // m2, or belonging to another cluster, is passed over.
        if (server->cluster != cluster || !server->machines.holds(peer->machine)) continue;
        status = createForServer(processor, peer, server);
        if (status != HQ_OK) break;
      }
    }
    if (status != HQ_OK) return status;
  }
  if (!cluster->gridHost) return HQ_OK;
  for (LbServer* server : cluster->gridHost->gridServers) {
    if (server->cluster != cluster) continue;
    for (LbPeer* peer : cluster->gridPeers) {
      for (LbMachine* machine : server->gridMachines) {
        // Machines are matched by record address, not by name. Each match makes a full set of
        // instances, so a machine should stand only once among a server's grid machines.
        if (machine != peer->machine) continue;
        status = createForServer(processor, peer, server);
        if (status != HQ_OK) return status;
      }
    }
  }
  return HQ_OK;
}

}  // namespace hq
