/*
 * Builds the processor's object graph for tests and takes it down again. Records come from the
 * processor's pool and are linked to their neighbours as they are made, so order matters: a
 * machine before its host, a host before its servers and peers, and an endpoint and a peer before
 * the instance that joins them. Server definitions belong to the builder itself. Clusters, hosts
 * and machines are also noted in `made_`, and the destructor releases those still noted there;
 * servers, endpoints, peers and instances go with the record that holds them.
 */
#include "balancer/testsupport/lb_model_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/data/lb_lists.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "hq/rux.h"
#include "runtime/frame/module_frame.h"

namespace hq::testing {

namespace {

// A null string reads as empty. The view borrows the string's units and must not outlive it.
std::u16string_view view(const RuxString* text) {
  return text ? std::u16string_view(text->text(), text->units()) : std::u16string_view();
}

// Folds only A to Z, by adding 32; other letters compare as they are.
char16_t lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// Caseless order of peer names.
bool lessNoCase(std::u16string_view a, std::u16string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return lower(x) < lower(y); });
}

// The copy has a closing null that its length leaves out: "h1" takes three units and has length 2.
// freeText() gives it back.
LbText poolText(MemPool* pool, std::u16string_view text) {
  auto* copy = static_cast<char16_t*>(pool->hqPoolAlloc((text.size() + 1) * sizeof(char16_t), 0));
  std::copy(text.begin(), text.end(), copy);
  copy[text.size()] = 0;
  return LbText{copy, text.size()};
}

// Clearing the text makes a second call harmless, and lets the release methods pass texts that
// were never set.
void freeText(MemPool* pool, LbText& text) {
  if (text.text) pool->hqPoolFree(text.text);
  text = LbText{};
}

HostLock* newLock() {
  LockAttrs attrs;
  return hqKernel->hqLockCreate(&attrs, nullptr, nullptr);
}

HostEvent* newEvent(const char* name) {
  EventAttrs attrs;
  return hqKernel->hqEventCreate(&attrs, nullptr, name);
}

// Takes the pointer by reference to null it, and accepts one that is null already.
template <typename T>
void releaseObject(T*& object) {
  if (object) object->release();
  object = nullptr;
}

}  // namespace

LbModelBuilder::LbModelBuilder(LbProcessor* processor, CallCtx* ctx) : processor_(processor), ctx_(ctx) {}

// Clusters go first, because releasing a server takes it out of its hosts' lists, which must still
// exist. Machines go last. Each kind is released newest first.
LbModelBuilder::~LbModelBuilder() {
  // The check compares the pointer only, so a record that was forgotten, and may be freed already,
  // is not touched.
  for (auto it = clusters_.rbegin(); it != clusters_.rend(); ++it)
    if (made(*it)) releaseCluster(*it);
  for (auto it = hosts_.rbegin(); it != hosts_.rend(); ++it)
    if (made(*it)) releaseHost(*it);
  for (auto it = machines_.rbegin(); it != machines_.rend(); ++it)
    if (made(*it)) releaseMachine(*it);
}

// EXPECT is used because the function returns a value; after a failed allocation the test is
// marked failed and the caller gets null.
RuxString* LbModelBuilder::string(std::u16string_view text) {
  RuxString* out = nullptr;
  EXPECT_EQ(ctx_->ctxOps->newString(ctx_, 1, static_cast<uint32_t>(text.size()), &out), HQ_OK);
  if (out) std::copy(text.begin(), text.end(), out->text());
  return out;
}

// For a record that the code under test has released. Its pointer stays in the builder's list, and
// the destructor passes over it.
void LbModelBuilder::forget(const void* record) { made_.erase(record); }

// Takes over a cluster made elsewhere. It is released like the builder's own, so whatever it holds
// must suit releaseCluster().
void LbModelBuilder::adopt(LbCluster* cluster) {
  clusters_.push_back(cluster);
  made_.insert(cluster);
}

LogicalServerDef* LbModelBuilder::logicalServer(std::u16string_view id, std::u16string_view name,
                                                std::u16string_view classId) {
  auto& def = logicalServers_.emplace_back(std::make_unique<LogicalServerDef>());
  def->id = texts_.emplace_back(id).data();
  def->idLength = id.size();
  def->name = texts_.emplace_back(name).data();
  def->nameLength = name.size();
  def->classId = texts_.emplace_back(classId).data();
  def->classIdLength = classId.size();
  def->isLoadBalanced = 1;
  def->usable = 1;
  // One array for each logical server, at the same index; serverDef() finds the array by that
  // index.
  serverArrays_.emplace_back();
  return def.get();
}

ServerDef* LbModelBuilder::serverDef(LogicalServerDef* logicalServer, std::u16string_view id,
                                     std::u16string_view name, uint8_t perClientLaunch) {
  auto& def = serverDefs_.emplace_back(std::make_unique<ServerDef>());
  def->id = texts_.emplace_back(id).data();
  def->idLength = id.size();
  def->name = texts_.emplace_back(name).data();
  def->nameLength = name.size();
  def->logicalServer = logicalServer;
  def->defined = 1;
  def->singleClient = perClientLaunch;
  for (size_t i = 0; i < logicalServers_.size(); ++i) {
    if (logicalServers_[i].get() != logicalServer) continue;
    serverArrays_[i].push_back(def.get());
    // Set again after every push, because the array may have moved. A logical server that this
    // builder did not make matches no index and gets no entry.
    logicalServer->servers = serverArrays_[i].data();
    logicalServer->serverCount = static_cast<int32_t>(serverArrays_[i].size());
  }
  return def.get();
}

LbCluster* LbModelBuilder::cluster(std::u16string_view id, LogicalServerDef* definition,
                                   uint32_t peerObject, LbAlgorithm* algorithm) {
  // Without a definition one is made that uses the id as its name as well.
  if (!definition) definition = logicalServer(id, id);
  // An algorithm allocates its own cluster record, so that it can work with its own type; without
  // one, a plain record comes from the pool.
  LbCluster* cluster = algorithm ? algorithm->allocCluster(ctx_, processor_->statusSink, nullptr)
                                 : lbPoolNew<LbCluster>(processor_->pool);
  cluster->processor = processor_;
  cluster->definition = definition;
  // The link goes both ways; releaseCluster() clears this side, because the definition outlives
  // the cluster.
  definition->cluster = cluster;
  cluster->id = string(id);
  cluster->peerObject = peerObject;
  cluster->algorithm = algorithm;
  cluster->lock = newLock();
  cluster->connAvailable = newEvent("ConnAvailable");
  cluster->connReady = newEvent("ConnReady");
  cluster->peerReset = newEvent("PeerReset");
  cluster->timeoutMs = 1;
  for (LbCounterCell* cell : {&cluster->serverNameCache, &cluster->peerSinkCalls, &cluster->parentCallState,
                              &cluster->joinDone, &cluster->joinFailures, &cluster->healthCheckRequest,
                              &cluster->holds})
    cell->init();
  processor_->clusters.append(processor_->pool, cluster);
  // Has to follow every change to the cluster list; releaseCluster() does the same after removing
  // one.
  lbProcessorNoteClusters(processor_);
  clusters_.push_back(cluster);
  made_.insert(cluster);
  return cluster;
}

// The name is copied to the pool, so the caller's text may be temporary. Peers made later take the
// part of their name after "_@" from it.
LbMachine* LbModelBuilder::machine(std::u16string_view name, bool local) {
  auto* machine = lbPoolNew<LbMachine>(processor_->pool);
  machine->processor = processor_;
  machine->name = poolText(processor_->pool, name);
  machine->local = local;
  machine->lock = newLock();
  processor_->machines.append(processor_->pool, machine);
  machines_.push_back(machine);
  made_.insert(machine);
  return machine;
}

LbHost* LbModelBuilder::host(std::u16string_view id, std::u16string_view name, LbMachine* machine,
                             uint32_t port, bool local) {
  auto* host = lbPoolNew<LbHost>(processor_->pool);
  host->processor = processor_;
  host->id = string(id);
  host->name = poolText(processor_->pool, name);
  host->local = local;
  // The machine is optional; a host without one passes no machines on to its servers.
  if (machine) host->machines.append(processor_->pool, machine);
  // Port 0 means no endpoint. With any other port, host "HT1" gets one with the id
  // "HT1.LoadBalance".
  if (port) {
    auto* endpoint = lbPoolNew<LbEndpoint>(processor_->pool);
    endpoint->processor = processor_;
    endpoint->id = string(std::u16string(id) + u".LoadBalance");
    endpoint->port = port;
    endpoint->kind = LB_ENDPOINT_LOADBALANCE;
    endpoint->hasConnection = 1;
    host->endpoint = endpoint;
  }
  processor_->hosts.append(processor_->pool, host);
  hosts_.push_back(host);
  made_.insert(host);
  return host;
}

LbServer* LbModelBuilder::server(LbCluster* cluster, std::u16string_view id, LbHost* host) {
  MemPool* pool = processor_->pool;
  LbServer* server = cluster->algorithm ? cluster->algorithm->allocServer() : lbPoolNew<LbServer>(pool);
  server->processor = processor_;
  server->cluster = cluster;
  server->id = string(id);
  // Server "SV1" gets the uri "KvtOBJ:ServerComponent/SV1".
  server->uri = string(std::u16string(u"KvtOBJ:ServerComponent/") + std::u16string(id));
  server->skipNextClientOut.init();
  server->idleTimeoutMs = 0xFFFFFFFFu;
  server->availabilityTimeoutMs = 1;
  // The server has its own copy of its definition, with the id serving as name too;
  // releaseServer() frees it.
  auto* copy = lbPoolNew<LbServerDefCopy>(pool);
  copy->id = poolText(pool, id);
  copy->name = poolText(pool, id);
  copy->logicalServer = cluster->definition;
  copy->server = server;
  copy->valid = 1;
  server->definition = copy;
  // Server and host list each other. The machines are copied from the host at this moment, so one
  // added to the host later does not reach the server.
  if (host) {
    server->hosts.append(pool, host);
    host->servers.append(pool, server);
    for (LbMachine* machine : host->machines) server->machines.append(pool, machine);
  }
  cluster->servers.append(pool, server);
  return server;
}

LbEndpoint* LbModelBuilder::endpoint(LbServer* server, std::u16string_view id, uint32_t kind, uint32_t port) {
  LbAlgorithm* algorithm = server->cluster->algorithm;
  LbEndpoint* endpoint = algorithm ? algorithm->allocEndpoint() : lbPoolNew<LbEndpoint>(processor_->pool);
  endpoint->processor = processor_;
  endpoint->server = server;
  endpoint->id = string(id);
  endpoint->port = port;
  endpoint->kind = kind;
  endpoint->hasConnection = 1;
  // Multi-bridge endpoints collect in a list and switch the whole cluster to multi-bridge. As
  // instance() reads that flag, add them before making any instances. Any other kind takes the
  // server's single bridge place, so give a server at most one of those.
  if (kind == LB_ENDPOINT_MULTIBRIDGE) {
    server->endpoints.append(processor_->pool, endpoint);
    server->cluster->multiBridge = 1;
  } else {
    server->bridgeEndpoint = endpoint;
  }
  return endpoint;
}

// Does the part common to both kinds of peer. The owner's id and the machine's name form the
// peer's name: "HT1" on "h1" gives "HT1_@h1".
LbPeer* LbModelBuilder::addPeer(LbCluster* cluster, LbMachine* machine, void* hostOrServer,
                                RuxString* ownerId, bool local) {
  auto* peer = lbPoolNew<LbPeer>(processor_->pool);
  peer->processor = processor_;
  peer->cluster = cluster;
  peer->machine = machine;
  peer->hostOrServer = hostOrServer;
  std::u16string machineName(machine->name.text, machine->name.length);
  peer->name = string(std::u16string(view(ownerId)) + u"_@" + machineName);
  peer->connState.init(LB_PEER_NOT_CONNECTED);
  peer->availability.init();
  peer->remoteVersion = 1;
  peer->lock = newLock();
  peer->isLocal = local;
  // Finds the first peer that does not sort before the new one, which keeps the list in caseless
  // order. With "HT1_@h1" and "HT3_@h1" present, "ht2_@h1" goes to index 1. An equal name goes in
  // front of the existing one.
  int32_t at = 0;
  while (at < cluster->peers.count && !lessNoCase(view(peer->name), view(cluster->peers[at]->name))) ++at;
  cluster->peers.insertAt(processor_->pool, at, peer);
  // A later local peer takes the place of an earlier one here.
  if (local) cluster->localPeer = peer;
  return peer;
}

// The peer id is built as name@machine:port. Host "Hatcher 1" on "h1" without an endpoint gives
// "Hatcher 1@h1:0".
LbPeer* LbModelBuilder::peer(LbCluster* cluster, LbMachine* machine, LbHost* host, bool local) {
  LbPeer* peer = addPeer(cluster, machine, host, host->id, local);
  std::string port = std::to_string(host->endpoint ? host->endpoint->port : 0);
  peer->peerId = poolText(processor_->pool, std::u16string(host->name.text, host->name.length) + u"@" +
                                                std::u16string(machine->name.text, machine->name.length) +
                                                u":" + std::u16string(port.begin(), port.end()));
  // Only servers already in the cluster and on this host get the peer, so make them first.
  for (LbServer* server : cluster->servers)
    if (std::find(server->hosts.begin(), server->hosts.end(), host) != server->hosts.end()) server->peer = peer;
  return peer;
}

// A peer for one server rather than a host. The port comes from the bridge endpoint, which must be
// added beforehand or the peer id ends in ":0".
LbPeer* LbModelBuilder::peer(LbCluster* cluster, LbMachine* machine, LbServer* server, bool local) {
  LbPeer* peer = addPeer(cluster, machine, server, server->id, local);
  std::string port = std::to_string(server->bridgeEndpoint ? server->bridgeEndpoint->port : 0);
  peer->peerId = poolText(processor_->pool,
                          std::u16string(server->definition->name.text, server->definition->name.length) +
                              u"@" + std::u16string(machine->name.text, machine->name.length) + u":" +
                              std::u16string(port.begin(), port.end()));
  server->peer = peer;
  return peer;
}

LbConnInst* LbModelBuilder::instance(LbEndpoint* endpoint, LbPeer* peer, uint32_t state) {
  LbCluster* cluster = peer->cluster;
  LbConnInst* instance =
      cluster->algorithm ? cluster->algorithm->allocConnInst() : lbPoolNew<LbConnInst>(processor_->pool);
  instance->endpoint = endpoint;
  instance->peer = peer;
  // Endpoint "EP1" and peer "HT1_@h1" give the id "EP1_!HT1_@h1".
  instance->id = string(std::u16string(view(endpoint->id)) + u"_!" + std::u16string(view(peer->name)));
  instance->lock = newLock();
  instance->connStart = newEvent("ConnStart");
  instance->state = state;
  instance->abandoned.init();
  instance->processCount.init();
  instance->stoppingProcesses.init();
  // The endpoint's list is the one that releaseEndpoint() walks to free instances; the peer's and
  // cluster's lists only refer to them.
  endpoint->instances.append(processor_->pool, instance);
  lbalgListAppend(processor_, instance, &peer->instances, &peer->instancesLast);
  // The cluster's own list takes one kind of endpoint only: multi-bridge ones in a multi-bridge
  // cluster, otherwise bridge ones. In a multi-bridge cluster an instance of a bridge endpoint is
  // thus listed by its endpoint and peer, but not by the cluster.
  bool balanced = cluster->multiBridge ? endpoint->kind == LB_ENDPOINT_MULTIBRIDGE
                                       : endpoint->kind == LB_ENDPOINT_BRIDGE;
  if (balanced) lbalgListAppend(processor_, instance, &cluster->instances, &cluster->instancesLast);
  // The index must not be used as it was before this instance was added.
  cluster->instanceIndex.invalidate();
  if (peer->isLocal) endpoint->localInstance = instance;
  return instance;
}

// Reaches the cluster through the peer, so it must run before the peer is released.
void LbModelBuilder::releaseInstance(LbConnInst* instance) {
  MemPool* pool = processor_->pool;
  LbCluster* cluster = instance->peer->cluster;
  // Called for every instance, including those that instance() never put on this list.
  lbalgListRemove(processor_, instance, &cluster->instances, &cluster->instancesLast);
  cluster->instanceIndex.invalidate();
  lbalgListRemove(processor_, instance, &instance->peer->instances, &instance->peer->instancesLast);
  ctx_->ctxOps->freeString(ctx_, 1, instance->id);
  releaseObject(instance->lock);
  releaseObject(instance->connStart);
  // instance() sets neither the uri nor the pending stamps; they are freed here in case the code
  // under test did.
  freeText(pool, instance->uri);
  if (instance->pendingStamps) pool->hqPoolFree(instance->pendingStamps);
  lbPoolDelete(pool, instance);
}

// Accepts null, as a server may have no bridge endpoint and a host no endpoint at all.
void LbModelBuilder::releaseEndpoint(LbEndpoint* endpoint) {
  if (!endpoint) return;
  MemPool* pool = processor_->pool;
  for (LbConnInst* instance : endpoint->instances) releaseInstance(instance);
  // releaseInstance() leaves this list unchanged, which keeps the loop above valid; the array is
  // freed once the loop is done.
  endpoint->instances.free(pool);
  ctx_->ctxOps->freeString(ctx_, 1, endpoint->id);
  freeText(pool, endpoint->name);
  freeText(pool, endpoint->encryptionAlgorithms);
  freeText(pool, endpoint->encryptionLevel);
  lbPoolDelete(pool, endpoint);
}

void LbModelBuilder::releaseServer(LbServer* server) {
  MemPool* pool = processor_->pool;
  releaseEndpoint(server->bridgeEndpoint);
  for (LbEndpoint* endpoint : server->endpoints) releaseEndpoint(endpoint);
  server->endpoints.free(pool);
  // The hosts live on after the cluster, so their lists must not keep a pointer to this server.
  for (LbHost* host : server->hosts) host->servers.remove(server);
  server->hosts.free(pool);
  server->machines.free(pool);
  server->gridMachines.free(pool);
  if (LbServerDefCopy* copy = server->definition) {
    freeText(pool, copy->id);
    freeText(pool, copy->name);
    freeText(pool, copy->svid);
    lbPoolDelete(pool, copy);
  }
  freeText(pool, server->userId);
  freeText(pool, server->password);
  ctx_->ctxOps->freeString(ctx_, 1, server->id);
  ctx_->ctxOps->freeString(ctx_, 1, server->uri);
  lbPoolDelete(pool, server);
}

void LbModelBuilder::releasePeer(LbPeer* peer) {
  MemPool* pool = processor_->pool;
  // Frees what is left of the list itself. The instances on it were released with their endpoints.
  lbalgListFree(processor_, peer->instances);
  peer->instances = peer->instancesLast = nullptr;
  ctx_->ctxOps->freeString(ctx_, 1, peer->name);
  // The published name may be the same string as the name, which must be freed only once.
  if (peer->publishedName != peer->name) ctx_->ctxOps->freeString(ctx_, 1, peer->publishedName);
  releaseObject(peer->lock);
  freeText(pool, peer->uri);
  freeText(pool, peer->peerId);
  lbPoolDelete(pool, peer);
}

void LbModelBuilder::releaseCluster(LbCluster* cluster) {
  MemPool* pool = processor_->pool;
  // Servers go before peers, because releasing their instances reads the peer and edits its list.
  for (LbServer* server : cluster->servers) releaseServer(server);
  cluster->servers.free(pool);
  for (LbPeer* peer : cluster->peers) releasePeer(peer);
  cluster->peers.free(pool);
  for (LbPeer* peer : cluster->gridPeers) releasePeer(peer);
  cluster->gridPeers.free(pool);
  cluster->children.free(pool);
  lbalgListFree(processor_, cluster->instances);
  cluster->instances = cluster->instancesLast = nullptr;
  freeText(pool, cluster->userId);
  ctx_->ctxOps->freeString(ctx_, 1, cluster->id);
  releaseObject(cluster->lock);
  releaseObject(cluster->connAvailable);
  releaseObject(cluster->connReady);
  releaseObject(cluster->peerReset);
  releaseObject(cluster->adminObjects);
  // The definition may have been given to another cluster since, so the link is cleared only if it
  // still points to this one.
  if (cluster->definition && cluster->definition->cluster == cluster) cluster->definition->cluster = nullptr;
  processor_->clusters.remove(cluster);
  lbProcessorNoteClusters(processor_);
  lbPoolDelete(pool, cluster);
}

// Runs after the clusters are gone, so only the host's own endpoint, lists and texts are left; the
// machines it lists are released separately.
void LbModelBuilder::releaseHost(LbHost* host) {
  MemPool* pool = processor_->pool;
  releaseEndpoint(host->endpoint);
  host->servers.free(pool);
  host->gridServers.free(pool);
  host->machines.free(pool);
  freeText(pool, host->name);
  ctx_->ctxOps->freeString(ctx_, 1, host->id);
  processor_->hosts.remove(host);
  lbPoolDelete(pool, host);
}

void LbModelBuilder::releaseMachine(LbMachine* machine) {
  MemPool* pool = processor_->pool;
  freeText(pool, machine->name);
  // The alias texts have to go before the array that points to them.
  for (int32_t i = 0; i < machine->aliasCount; ++i) freeText(pool, machine->aliases[i]);
  if (machine->aliases) pool->hqPoolFree(machine->aliases);
  if (machine->addresses) pool->hqPoolFree(machine->addresses);
  releaseObject(machine->lock);
  processor_->machines.remove(machine);
  lbPoolDelete(pool, machine);
}

}  // namespace hq::testing
