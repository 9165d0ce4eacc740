// Work of the pool "LBThrdPuddle": slow work (starting a server, a peer's reconnect schedule,
// sending a peer message) queued by request threads and the timer thread, run on pool threads,
// each item once, in no particular order.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/hqepdl.h"
#include "hq/status.h"

namespace hq {

enum LbWorkKind : uint32_t {
  LB_WORK_JOIN = 0,
  LB_WORK_SEND = 1,
  LB_WORK_START = 2,
  LB_WORK_RESET = 3,
  LB_WORK_DISCONNECT = 4,
  LB_WORK_RETRY_PEER = 5,
  LB_WORK_RECOUNT = 6,
};

// Zero-filled from the processor's pool by the producer, freed by the work routine.
struct LbWorkItem {
  uint32_t kind = LB_WORK_JOIN;
  LbCluster* cluster = nullptr;   // JOIN, RESET, RECOUNT
  RuxString* message = nullptr;   // SEND: freed by the routine
  LbPeer* peer = nullptr;         // JOIN, SEND, DISCONNECT, RETRY_PEER; RESET: the new parent
  uint8_t firstPass = 0;          // JOIN
  LbEndpoint* endpoint = nullptr; // START: its localInstance is started
  double stamp = 0;               // JOIN
  uint64_t argument = 0;          // DISCONNECT
  // The cluster whose `holds` the producer raised for the item (the routine lowers it).
  LbCluster* holder = nullptr;
};

// Allocates an item of kind for the records of cluster (whose `holds` it raises) and queues it;
// sink: where the pool reports (may be null). HQ_E_NOMEM, or the queue's status (the item is
// then freed and the hold dropped).
Status lbQueueWork(LbProcessor* processor, StatusSink* sink, LbCluster* holder, const LbWorkItem& item);

// The pool's routine (context: the processor).
Status lbPuddleWork(void* processor, void* item, WorkerPool* pool, WorkCompletion* completion);

}  // namespace hq
