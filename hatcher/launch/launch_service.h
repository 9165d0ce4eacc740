// What the Server Hatcher core relies on of the launching code: the launch service of a server
// definition, its constructors, the launch call and the ended-server queue.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/hqepdl.h"
#include "hq/host_event.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

class LaunchClient;
struct ChildRec;
struct HatcherConfig;
struct HatcherState;
struct LaunchRequest;
struct ServerDef;
struct SharedWaiter;

// Filled by the caller; everything else zero.
struct LaunchArgs {
  LaunchClient* client;  // the waiting client (its Bridge connection), or null
  uint16_t port;                     // the port a multi-user server listens on, or 0
  HostEvent* completion;             // the launch-wait event, or null
  const char16_t* host;              // the hosts a grid server may run on, or null
  uint32_t hostLength;
  // Instead of completion: a waiter the launched child holds a use of, so that the caller may
  // drop its own use at any time without the child ever posting a freed event.
  SharedWaiter* sharedCompletion;
};

// The launch service of one ServerDef, made by one of the LaunchServiceCtors. shtcLaunch drives
// its entries in order: prepareChild, buildRequest, start, freeRequest.
class LaunchService {
 public:
  virtual Status destroy() = 0;
  virtual ServerDef* definition() const = 0;
  virtual HatcherConfig* configuration() const = 0;
  // Makes the child record (held in the launched-server table) for one launch.
  virtual Status prepareChild(CallCtx*, const LaunchArgs*, uint8_t[16], StatusSink*, ChildRec**) {
    return HQ_E_NOT_SUPPORTED;
  }
  // Builds the command line, environment and the request the start takes.
  virtual Status buildRequest(CallCtx*, ChildRec*, StatusSink*, LaunchRequest**) {
    return HQ_E_NOT_SUPPORTED;
  }
  virtual Status start(LaunchRequest*, StatusSink*) { return HQ_E_NOT_SUPPORTED; }
  // Frees the request and the pair arrays it owns.
  virtual Status freeRequest(LaunchRequest* request);
  // Present only in the grid launch service; the others answer 0.
  virtual uint32_t launchFlags() { return 0; }
  // A connected-back server reported its host address; nothing to do but in the grid service.
  virtual Status childReportsHost(ChildRec*) { return HQ_OK; }
  // The start waits for its server (a grid job to run on a node, a server to connect back and
  // take its client by redirect), so the caller must not be a thread that serves peers.
  virtual bool startWaits() const { return false; }

 protected:
  ~LaunchService() = default;
};

// The constructors: standard, message-queue servers, and servers of a grid logical server. Null
// when the service cannot be made (logged by the constructor).
LaunchService* oblsStandardCreate(ServerDef* def, HatcherConfig* config);
LaunchService* oblsMessageQueueCreate(ServerDef* def, HatcherConfig* config);
LaunchService* oblsGridCreate(ServerDef* def, HatcherConfig* config);

// Starts one server process for the service's ServerDef. A key whose first 32 bits are not zero
// is taken as the new launched server's key; otherwise a new one is written back.
Status shtcLaunch(LaunchService* service, const LaunchArgs* args, uint8_t key[16], StatusSink* sink);

// Queues the end of the child with this id for the hatcher's single worker.
Status shtcChildEndedPost(HatcherState* state, uint32_t childId);
// The worker's routine: takes the child out of the launched-server table, runs its
// process-ended entry and frees it. An id no longer in the table is passed over.
Status shtcChildEndedWorker(void* context, void* item, WorkerPool* pool,
                            WorkCompletion* completion);

}  // namespace hq
