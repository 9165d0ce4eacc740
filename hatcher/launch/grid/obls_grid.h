// The grid launch service: servers of a grid logical server, run as jobs of the grid workload
// manager through hqegrid (hq/hqegrid.h). The service, its grid child record and request, and the
// entries its children carry; docs/grid.md tells the life of a job.
#pragma once

#include <atomic>
#include <cstdint>

#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/launch_request.h"
#include "hatcher/launch/launch_service.h"
#include "hatcher/launch/services/obls_pool_service.h"
#include "hq/hqegrid.h"
#include "hq/host_lock.h"

namespace hq {

class LaunchClient;

// The child record of a grid server: the common fields, then the grid ones.
struct GridChildRec : ChildRec {
  // Posted once: 0 when the job runs on a host, else its end status. Whoever posts takes it out
  // first (exchange to null); the start keeps its own reference from before the submit, so the
  // event outlives a callback that comes before the start reads the field.
  std::atomic<HostEvent*> startEvent{nullptr};
  // The child's ownership of the event until a start takes it over (while it holds the child for
  // the submit); a launch that never starts leaves it to the child's free.
  HostEvent* startEventHeld = nullptr;
  HostEvent* gridWaitEvent = nullptr;   // plain and pooled: the waiter made for this child
  GridSession* gridSession = nullptr;
  char16_t* hostList = nullptr;         // owned, NUL-terminated
  uint64_t hostListLength = 0;
  char16_t* jobName = nullptr;          // owned, NUL-terminated
  uint64_t jobNameLength = 0;
  GridInfo gridInfo;
  uint8_t gridInfoHeld = 0;             // gridInfo must be released through gridInfoFree
  GridJob* job = nullptr;               // the submitted job; ChildRec::process stays null
};

// The request of one grid start. The common part names the child and its users; its process part
// is unused.
struct GridLaunchRequest : LaunchRequest {
  GridJobDesc jobDesc;                  // owns its argument text and host list
  GridEnvPair* jobEnvironment = nullptr;  // owned: the pairs jobDesc.environment points at
  GridJobCallbackFn jobCallback = nullptr;
  GridSession* gridSession = nullptr;
  HostEvent* startEvent = nullptr;      // the event the start takes over (GridChildRec::startEventHeld)
};

class GridLaunchService final : public LaunchService {
 public:
  GridLaunchService(HatcherConfig* config, ServerDef* def, LaunchMode mode)
      : config_(config), def_(def), mode_(mode) {}
  Status destroy() override;
  ServerDef* definition() const override { return def_; }
  HatcherConfig* configuration() const override { return config_; }
  Status prepareChild(CallCtx* ctx, const LaunchArgs* args, uint8_t key[16], StatusSink* sink,
                      ChildRec** child) override;
  Status buildRequest(CallCtx* ctx, ChildRec* child, StatusSink* sink,
                      LaunchRequest** request) override;
  Status start(LaunchRequest* request, StatusSink* sink) override;
  Status freeRequest(LaunchRequest* request) override;  // oblsGridFreeParms
  uint32_t launchFlags() override { return zelGrid_ ? 0x80001u : 0u; }
  Status childReportsHost(ChildRec* child) override;     // oblsGridChildReportsHost
  // Every grid start waits for its job to run.
  bool startWaits() const override { return true; }

  // Makes the lock, loads hqegrid and reads the grid kind; false when the service is unusable
  // (logged).
  bool setUp();
  LaunchMode mode() const { return mode_; }
  GridExtension* grid() const;
  const char16_t* appServerName() const { return appServerName_; }
  uint64_t appServerNameLength() const { return appServerNameLength_; }
  HostLock* gridLock() const { return gridLock_; }

 private:
  friend Status oblsPoolDelete<GridLaunchService>(GridLaunchService*, MemPool*);
  ~GridLaunchService() = default;
  HatcherConfig* config_;
  ServerDef* def_;
  LaunchMode mode_;  // kMultiUser, kPooled or kPlain
  const char16_t* appServerName_ = nullptr;  // the application server's name; not owned
  uint64_t appServerNameLength_ = 0;
  HostLock* gridLock_ = nullptr;
  uint8_t zelGrid_ = 0;
};

// The grid information query: user mapping and identity resolution for an own-kind definition's
// client, then gridInfoQuery into *info (zeroed here). The caller releases it with gridInfoFree.
Status oblsGridQueryInfo(GridLaunchService* service, LaunchClient* client, GridInfo* info);

// prepareChild by kind.
Status oblsGridCreateChildMultiUser(GridLaunchService* service, CallCtx* ctx, const LaunchArgs* args,
                                    uint8_t key[16], StatusSink* sink, ChildRec** child);
Status oblsGridCreateChildPooled(GridLaunchService* service, CallCtx* ctx, const LaunchArgs* args,
                                 uint8_t key[16], StatusSink* sink, ChildRec** child);
Status oblsGridCreateChild(GridLaunchService* service, CallCtx* ctx, const LaunchArgs* args,
                           uint8_t key[16], StatusSink* sink, ChildRec** child);
// buildRequest by kind.
Status oblsGridCreateParmsMultiUser(GridLaunchService* service, CallCtx* ctx, ChildRec* child,
                                    StatusSink* sink, LaunchRequest** request);
Status oblsGridCreateParmsPooled(GridLaunchService* service, CallCtx* ctx, ChildRec* child,
                                 StatusSink* sink, LaunchRequest** request);
Status oblsGridCreateParms(GridLaunchService* service, CallCtx* ctx, ChildRec* child,
                           StatusSink* sink, LaunchRequest** request);
// Grid information, session, job name, argument text, environment and host list into the
// request's job description.
Status oblsGridJobOptions(GridLaunchService* service, CallCtx* ctx, const char16_t* command,
                          GridChildRec* child, StatusSink* sink, GridLaunchRequest* request);

// Start: submit and wait for the job to run on a host (out: a copy of that host in the hatcher's
// pool, the caller's to free).
Status oblsGridLaunch(GridLaunchService* service, GridLaunchRequest* request, StatusSink* sink,
                      char16_t** host, uint64_t* hostLength);
Status oblsGridStartMultiUser(GridLaunchService* service, GridLaunchRequest* request, StatusSink* sink);
Status oblsGridStart(GridLaunchService* service, GridLaunchRequest* request, StatusSink* sink);

// hqegrid's job callback.
void GridJobCallback(uint32_t event, GridJobEvent* detail);

// The child entries every grid prepareChild installs.
Status oblsGridChildFree(ChildRec* child);
Status oblsGridReleaseProcess(ChildRec* child);
Status oblsGridTerminate(ChildRec* child);
Status oblsGridChildEnded(ChildRec* child);
Status oblsGridPublishHosts(ChildRec* child);

}  // namespace hq
