// A peer message as another hatcher of the cluster may send any text (the input as UTF-16 units),
// read and applied to a small model: cluster LS1 with the local peer HT1 on h1 and the peer HT2 on
// h2, one Bridge server with an instance on each. Whatever the message, no count of an instance,
// a machine or the cluster goes below 0, the work queued is handed over whole, and the model's
// teardown gives back every runtime string. REFRESH is left out: it reads the metadata server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "balancer/model/records/lb_conn_insts.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/peers/lb_peer_update.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "fuzz/fuzz_balancer.h"
#include "fuzz/fuzz_pool.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "hq/host_map.h"
#include "hq/mem_pool.h"
#include "hq/rux.h"
#include "runtime/frame/module_frame.h"

using hq::fuzzing::InputString;
using hq::fuzzing::require;
using hq::fuzzing::RecordProcessor;
using hq::fuzzing::CountingContexts;

namespace {

// The worker pool: an item is handed over whole and let go at once, as if it had run.
class DroppingWork final : public hq::WorkerPool {
 public:
  // Both references are only borrowed, so the contexts and the pool must outlive this worker pool.
  explicit DroppingWork(CountingContexts& contexts, hq::MemPool& pool) : contexts_(contexts), pool_(pool) {}
  void release() override {}
  // Takes ownership of the item and finishes with it before returning, on the caller's thread, so
  // no work is left pending when the update returns. HQ_OK tells the caller that the item is no
  // longer its own.
  hq::Status queue(void* queued, uint64_t, uint64_t, hq::StatusSink*) override {
    auto* item = static_cast<hq::LbWorkItem*>(queued);
    // The queued item must carry a hold on its holder, because the release below takes one away;
    // without this check the count could go below 0 unnoticed.
    require(item->holder != nullptr && item->holder->holds.get() > 0);
    // Only a send has to bring a message; for the other kinds it may be null.
    require(item->kind != hq::LB_WORK_SEND || item->message != nullptr);
    contexts_.freeString(nullptr, 1, item->message);
    // The hold is dropped while the item can still be read, since the holder is reached through
    // it.
    item->holder->holds.add(-1);
    pool_.hqPoolFree(item);
    return hq::HQ_OK;
  }
  hq::Status shutdown(uint64_t, uint64_t, uint64_t) override { return hq::HQ_OK; }

 private:
  CountingContexts& contexts_;
  hq::MemPool& pool_;
};

// The block comes zeroed from the pool and goes back with it, so the destructor of the model does
// not free list nodes. A null next ends the list.
hq::LbListNode* node(hq::MemPool* pool, void* value, hq::LbListNode* next) {
  auto* made = static_cast<hq::LbListNode*>(pool->hqPoolAlloc(sizeof(hq::LbListNode), hq::HQ_POOL_ZERO));
  made->value = value;
  made->next = next;
  return made;
}

// Puts each counter of the cluster into its starting state before a message can change it or the
// count check can read it.
void initCells(hq::LbCluster* cluster) {
  for (hq::LbCounterCell* cell :
       {&cluster->runningServers, &cluster->runningServersLocal, &cluster->pendingClients,
        &cluster->connectedClients, &cluster->successfulClients, &cluster->timedOutClients,
        &cluster->timedOutClientsLocal, &cluster->holds})
    cell->init();
}

// The model of one input, made and let go around it.
class Model {
 public:
  // Builds from the outside in: the cluster, its server, the server's endpoint, then a machine,
  // host, peer and instance for each of two rounds. Later records point at earlier ones, so the
  // order matters. Records come from the pool, while strings, locks and maps are separate
  // resources that the destructor hands back.
  Model(RecordProcessor& processor, CountingContexts& contexts) : p_(processor), contexts_(contexts) {
    hq::MemPool* pool = p_.pool;
    cluster = hq::lbPoolNew<hq::LbCluster>(pool);
    cluster->processor = &p_;
    cluster->id = contexts_.string(u"LS1");
    cluster->lock = hqKernel->hqLockCreate(nullptr, nullptr, nullptr);
    initCells(cluster);
    require(p_.clusters.append(pool, cluster) == hq::HQ_OK);
    server = hq::lbPoolNew<hq::LbServer>(pool);
    server->processor = &p_;
    server->cluster = cluster;
    server->definition = hq::lbPoolNew<hq::LbServerDefCopy>(pool);
    require(cluster->servers.append(pool, server) == hq::HQ_OK);
    endpoint = hq::lbPoolNew<hq::LbEndpoint>(pool);
    endpoint->processor = &p_;
    endpoint->server = server;
    endpoint->id = contexts_.string(u"EP1");
    endpoint->kind = hq::LB_ENDPOINT_BRIDGE;
    server->bridgeEndpoint = endpoint;
    for (int i = 0; i < 2; ++i) {
      const char16_t digit = char16_t(u'1' + i);
      const std::u16string host = std::u16string(u"h") + digit;
      const std::u16string hostId = std::u16string(u"HT") + digit;
      // Round 0 gives host h1, id HT1 and peer name HT1_@h1, and so the instance id EP1_!HT1_@h1;
      // round 1 gives the same with 2. A message has to use these texts to reach the records.
      const std::u16string name = hostId + u"_@" + host;
      machines[i] = hq::lbPoolNew<hq::LbMachine>(pool);
      machines[i]->processor = &p_;
      require(hq::lbPoolTextCopy(pool, host.data(), host.size(), &machines[i]->name) == hq::HQ_OK);
      machines[i]->lock = hqKernel->hqLockCreate(nullptr, nullptr, nullptr);
      hosts[i] = hq::lbPoolNew<hq::LbHost>(pool);
      hosts[i]->processor = &p_;
      hosts[i]->id = contexts_.string(hostId);
      peers[i] = hq::lbPoolNew<hq::LbPeer>(pool);
      hq::LbPeer* peer = peers[i];
      peer->processor = &p_;
      peer->cluster = cluster;
      peer->machine = machines[i];
      peer->hostOrServer = hosts[i];
      peer->name = contexts_.string(name);
      // A second string with the same text, not a shared one, because the destructor frees the two
      // separately.
      peer->publishedName = contexts_.string(name);
      peer->isLocal = i == 0;
      // The two peers start in different states, so that messages meet both: the local one is not
      // connected and its instance idle, the other is connected and its instance remote.
      peer->connState.init(i == 0 ? hq::LB_PEER_NOT_CONNECTED : hq::LB_PEER_CONNECTED);
      peer->lock = hqKernel->hqLockCreate(nullptr, nullptr, nullptr);
      require(cluster->peers.append(pool, peer) == hq::HQ_OK);
      hq::LbConnInst* instance = hq::lbPoolNew<hq::LbConnInst>(pool);
      instance->endpoint = endpoint;
      instance->peer = peer;
      instance->id = contexts_.string(u"EP1_!" + name);
      instance->lock = hqKernel->hqLockCreate(nullptr, nullptr, nullptr);
      instance->state = i == 0 ? hq::LB_INST_IDLE : hq::LB_INST_REMOTE;
      instance->abandoned.init();
      instance->processCount.init();
      instance->stoppingProcesses.init();
      hq::MapAttrs attrs;
      attrs.flags = 0x20000000u;
      instance->processInstances = hqKernel->hqMapCreate(&attrs, nullptr, "Process Instance List");
      // Processes that a message adds to the map are released through this callback, which gets
      // the processor as its context.
      instance->processInstances->hqMapSetEntryDestroy(hq::lbProcInstEntryFree, &p_);
      require(endpoint->instances.append(pool, instance) == hq::HQ_OK);
      peer->instances = node(pool, instance, nullptr);
      // Each node goes in at the head, so the cluster's list ends up with the HT2 instance before
      // the HT1 one, while each peer's list holds just its own.
      cluster->instances = node(pool, instance, cluster->instances);
      instances[i] = instance;
    }
    cluster->localPeer = peers[0];
  }

  // Gives back what the pool does not cover, namely runtime strings, locks and the process maps,
  // and must run while the pool and the contexts still exist.
  ~Model() {
    hq::MemPool* pool = p_.pool;
    for (int i = 0; i < 2; ++i) {
      hq::LbConnInst* instance = instances[i];
      instance->processInstances->release();
      contexts_.freeString(nullptr, 1, instance->id);
      instance->lock->release();
      // The model never sets this block, so it is null unless applying the message made one.
      if (instance->pendingStamps) pool->hqPoolFree(instance->pendingStamps);
      hq::LbPeer* peer = peers[i];
      contexts_.freeString(nullptr, 1, peer->name);
      contexts_.freeString(nullptr, 1, peer->publishedName);
      peer->lock->release();
      contexts_.freeString(nullptr, 1, hosts[i]->id);
      machines[i]->lock->release();
    }
    contexts_.freeString(nullptr, 1, endpoint->id);
    contexts_.freeString(nullptr, 1, cluster->id);
    cluster->lock->release();
    p_.clusters.free(pool);
    // The pool goes with everything else it holds.
  }

  // No count the parent publishes is below 0.
  void checkCounts() const {
    for (const hq::LbCounterCell* cell : {&cluster->runningServers, &cluster->pendingClients,
                                          &cluster->connectedClients, &cluster->successfulClients})
      require(cell->get() >= 0);
    // The queue drops an item's hold at once, so after the update no hold may remain on the
    // cluster; a leftover one would mean a hold taken without work handed over.
    require(cluster->holds.get() == 0);
    for (int i = 0; i < 2; ++i) {
      require(machines[i]->currentClients >= 0 && machines[i]->pendingClients >= 0 &&
              machines[i]->totalClients >= 0);
      const hq::LbConnInst* instance = instances[i];
      require(instance->currentClients >= 0 && instance->pendingClients >= 0 && instance->totalClients >= 0);
    }
  }

  hq::LbCluster* cluster = nullptr;
  hq::LbServer* server = nullptr;
  hq::LbEndpoint* endpoint = nullptr;
  // In these arrays index 0 belongs to the local peer HT1 and index 1 to HT2. The pointers do not
  // own their records; the pool does.
  hq::LbMachine* machines[2] = {};
  hq::LbHost* hosts[2] = {};
  hq::LbPeer* peers[2] = {};
  hq::LbConnInst* instances[2] = {};

 private:
  RecordProcessor& p_;
  CountingContexts& contexts_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hqKernel = hq::fuzzing::kernel();
  InputString input(data, size);
  hq::RuxString* text = input.get();

  // A real kernel pool, destroyed whole at the end, so leaked blocks are not counted here; only
  // runtime strings are.
  hq::MemPool* pool = hqKernel->hqPoolCreate(nullptr, nullptr, "LB Processor");
  RecordProcessor record(pool);
  CountingContexts& contexts = record.contexts;
  DroppingWork work(contexts, *pool);
  record.statusSink = hqKernel->statusSink();
  record.state = hq::LB_STATE_RUNNING;
  record.stateLock = hqKernel->hqLockCreate(nullptr, nullptr, nullptr);
  // Work that the update queues goes to the dropping pool, which is declared after the record and
  // the pool it refers to.
  record.puddle = &work;
  record.checkPeerIdentity = 0;
  {
    // The inner block makes the model's destructor run before the string count is checked and
    // before the pool is destroyed.
    Model model(record, contexts);
    hq::PeerMessage* parsed = nullptr;
    if (hq::lbalgParsePeerMessage(&record, text, &parsed) == hq::HQ_OK) {
      // A REFRESH message is still parsed and destroyed, but never applied.
      if (parsed->opcode != hq::LB_OP_REFRESH) {
        hq::CallCtx ctx;
        contexts.bind(&ctx, sizeof ctx, nullptr);
        hq::lbPeerUpdateApply(&record, &ctx, parsed, text);
        model.checkCounts();
      }
      // A message that was read is destroyed whether or not it was applied, since its strings
      // count in the check below.
      hq::lbalgPeerMessageDestroy(parsed);
    }
  }
  // By now the strings of the model, the message and the dropped work items must all be back; a
  // higher count is a leak, a lower one a double free.
  require(contexts.strings == 0);
  record.stateLock->release();
  // Comes last, because the record, the work pool and the model all use its memory.
  pool->hqPoolDestroy();
  return 0;
}
