// The choice of an instance for one client inside the cluster lock: the algorithm chooses, a
// server process or an idle pooled process is handed out, an idle MultiBridge instance is
// launched (a request meets at most its failure limit of failed launches), and when nothing can
// take the client the request waits on "ConnAvailable" for the time it has left, then makes one
// final choice; a client that can be parked is handed back instead, to wait with no thread held.
#include <cstdint>
#include <optional>
#include <string>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/model/reports/lb_report_data.h"
#include "balancer/processor/placement/lb_choose_or_launch.h"
#include "balancer/processor/placement/lb_placement.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_event.h"
#include "runtime/clock/wait.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// The instance's state, read under its lock held shared.
uint32_t stateOf(LbConnInst* instance) {
  if (lbalgConnInstLock(instance, 0, 1, 0) != HQ_OK) return LB_INST_FAILED;
  const uint32_t state = instance->state;
  lbalgConnInstUnlock(instance, 0);
  return state;
}

// What comes after a step.
enum class Step {
  ACCEPT,    // the instance takes the client
  NEW_PASS,  // choose again from the start
  WAIT,      // nothing can take the client now
  DONE,      // the request ends with the status
};

class ChooseOrLaunch {
 public:
  ChooseOrLaunch(LbProcessor* processor, StatusSink* sink, LbCluster* cluster, uint32_t remainingMs, uint64_t now,
                 LbListNode* candidates, const LbRequestParams* request, uint64_t* parkTicket)
      : processor_(processor),
        sink_(sink),
        cell_{processor->sessionFactory, processor->pool},
        cluster_(cluster),
        logger_(processor->runtimeLogger),
        flags_(cluster->algorithm ? cluster->algorithm->flags : 0),
        remaining_(remainingMs),
        mark_(now),
        candidates_(candidates),
        request_(request),
        parkTicket_(parkTicket) {}
  ~ChooseOrLaunch() { lbalgListFree(processor_, rebuilt_); }
  ChooseOrLaunch(const ChooseOrLaunch&) = delete;
  ChooseOrLaunch& operator=(const ChooseOrLaunch&) = delete;

  Status run(LbConnInst** out);

 private:
  Status context(CallCtx** ctx);
  bool allFailed() const;
  Status choose(LbConnInst** chosen);
  Status place(LbConnInst** chosen, Step* step);
  Step check(LbConnInst* chosen, Status* status);
  Step launch(LbConnInst* chosen, Status* status);
  void tellLaunchedResource(LbConnInst* chosen);
  Step failedLaunch(LbConnInst* chosen, Status launched, Status* status);
  Status accept(LbConnInst* chosen);
  Step wait(Status* status);
  Status rebuildBySvid();
  Status giveUp();
  uint64_t deadline() const { return mark_ + remaining_; }

  LbProcessor* processor_;
  StatusSink* sink_;
  RuxFactoryCell cell_;
  // Bound by the first step that calls out with a context (a process's port, a resource's report):
  // most choices need none, and a bind under the cluster lock would hold every other client.
  std::optional<BoundCallCtx> bound_;
  LbCluster* cluster_;
  Logger* logger_;
  uint32_t flags_;
  uint32_t remaining_;
  uint64_t mark_;
  uint32_t failLimit_ = UINT32_MAX;
  uint32_t failures_ = 0;
  bool final_ = false;
  bool limitRead_ = false;
  LbListNode* candidates_;
  LbListNode* rebuilt_ = nullptr;  // the candidates rebuilt during a wait, freed at the end
  const LbRequestParams* request_;
  uint64_t* parkTicket_;  // null: the client waits on this thread
  LbRefusedProcesses refused_;
};

Status ChooseOrLaunch::run(LbConnInst** out) {
  bool fromStart = true;
  for (;;) {
    if (fromStart) {
      if (allFailed()) return LB_E_LAUNCH_FAILED;
      if (cluster_->multiBridge && !limitRead_) {
        if (Status status = lbClusterReadFailLimit(processor_, cluster_, &failLimit_)) return status;
        limitRead_ = true;
      }
    }
    fromStart = true;
    // Read before the choice: a free that the choice could not see yet changes the ticket, and
    // the park that follows is refused.
    if (parkTicket_) *parkTicket_ = cluster_->waitList.ticket();
    LbConnInst* chosen = nullptr;
    Step step = Step::WAIT;
    Status status = choose(&chosen);
    if (status == HQ_OK) {
      status = place(&chosen, &step);
    } else if (status == LB_E_NO_HOST_FOR_REQUEST) {
      step = Step::WAIT;
    } else {
      return status;
    }
    if (step == Step::WAIT) {
      step = wait(&status);
      // After a wait the choice is made again at once: the limit is read and the candidates
      // were looked at already.
      fromStart = false;
    }
    switch (step) {
      case Step::ACCEPT:
        if ((status = accept(chosen)) == HQ_OK) *out = chosen;
        return status;
      case Step::DONE:
        return status;
      case Step::NEW_PASS:
        fromStart = true;
        break;
      case Step::WAIT:
        break;
    }
  }
}

Status ChooseOrLaunch::context(CallCtx** ctx) {
  if (!bound_) bound_.emplace(&cell_);
  *ctx = bound_->get();
  return bound_->status();
}

bool ChooseOrLaunch::allFailed() const {
  for (const LbListNode* node = candidates_; node; node = node->next)
    if (stateOf(static_cast<LbConnInst*>(node->value)) != LB_INST_FAILED) return false;
  return true;
}

Status ChooseOrLaunch::choose(LbConnInst** chosen) {
  LbAlgorithm* algorithm = cluster_->algorithm;
  if (!algorithm) return LB_E_NO_CHOOSER;
  Status status = (flags_ & LBALG_CHOOSE_BY_REQUEST)
                      ? algorithm->chooseConnInstByRequest(cluster_, request_, candidates_, chosen)
                      : algorithm->chooseConnInst(cluster_, candidates_, chosen);
  // A chooser that answers 0 without an instance has found nothing.
  if (status == HQ_OK && !*chosen) status = LB_E_NO_HOST_FOR_REQUEST;
  return status;
}

Status ChooseOrLaunch::place(LbConnInst** chosen, Step* step) {
  LbProcessRoute route = LbProcessRoute::CHECK;
  Status status = HQ_OK;
  LbConnInst* instance = *chosen;
  CallCtx* ctx = nullptr;
  if (instance->parent && (flags_ & LBALG_PROCESS_CHOICE)) {
    // The algorithm names the process whose port this request could not have: nothing can take
    // the client now.
    if (lbProcessRefused(refused_, instance)) {
      *step = Step::WAIT;
      return HQ_OK;
    }
    status = context(&ctx);
    if (status == HQ_OK) status = lbProcInstTakePort(processor_, ctx, instance, deadline(), &refused_, &route);
  } else if ((flags_ & (LBALG_PRESTART | LBALG_PROCESS_CHOICE)) == LBALG_PRESTART &&
             stateOf(instance) == LB_INST_RUNNING && instance->endpoint->server->definition &&
             instance->endpoint->server->definition->logicalServer &&
             instance->endpoint->server->definition->logicalServer->pooled) {
    status = context(&ctx);
    if (status == HQ_OK) status = lbConnInstReuseProcess(processor_, ctx, chosen, &refused_, &route);
  }
  if (status != HQ_OK) {
    *step = Step::DONE;
    return status;
  }
  *step = route == LbProcessRoute::NEW_PASS ? Step::NEW_PASS : check(*chosen, &status);
  return status;
}

Step ChooseOrLaunch::check(LbConnInst* chosen, Status* status) {
  if (chosen->endpoint->kind == LB_ENDPOINT_MULTIBRIDGE)
    return stateOf(chosen) == LB_INST_IDLE ? launch(chosen, status) : Step::ACCEPT;
  if (chosen->parent || !(flags_ & LBALG_LAUNCH_BLOCKED)) return Step::ACCEPT;
  HQ_LOG_TEXT(logger_, LOG_DEBUG, "A new server is needed to be launched, but no more servers can be launched currently.");
  return Step::WAIT;
}

Step ChooseOrLaunch::launch(LbConnInst* chosen, Status* status) {
  const LogicalServerDef* logical = cluster_->definition;
  Status launched = logical && logical->gridLaunch && chosen->peer && !chosen->peer->remote
                        ? lbConnInstGridLaunch(processor_, chosen)
                        : lbalgStartConnectionFor(processor_, sink_, chosen, deadline());
  if (launched == HQ_OK) {
    // Started here, or by someone else meanwhile (a pre-launch): either way it takes the client.
    const uint32_t state = stateOf(chosen);
    if (state == LB_INST_RUNNING || state == LB_INST_STARTING || state == LB_INST_REREGISTERED) {
      tellLaunchedResource(chosen);
      return Step::ACCEPT;
    }
    launched = LB_E_LAUNCH_FAILED;
  }
  return failedLaunch(chosen, launched, status);
}

// The process launched for a request of a resource works on it: it is the instance's server data,
// as the core reports it for a process launched for a Bridge client of a resource, so that the
// next request of that resource finds it. A report the algorithm refuses leaves the launch as it is.
void ChooseOrLaunch::tellLaunchedResource(LbConnInst* chosen) {
  if (!request_ || !request_->resource || request_->resourceLength == 0) return;
  CallCtx* ctx = nullptr;
  if (context(&ctx) != HQ_OK) return;
  LbServerData data;
  data.kind = LB_SERVER_DATA_RESOURCE;
  data.resource = request_->resource;
  data.resourceLength = request_->resourceLength;
  lbConnInstTellData(ctx, chosen, data);
}

Step ChooseOrLaunch::failedLaunch(LbConnInst* chosen, Status launched, Status* status) {
  if (sink_) {
    if (launched == LB_E_NO_INSTANCE) {
      HQ_LOG_MSG(logger_, LOG_ERROR, launched);
    } else {
      const std::u16string id = lbTerminatedText(chosen->id);
      HQ_LOG_MSG(logger_, LOG_ERROR, LB_MSG_LAUNCH_905, id.c_str());
    }
  }
  if ((*status = lbalgConnInstLock(chosen, 1, 1, 1)) != HQ_OK) return Step::DONE;
  chosen->retryAt = lbNowMs() + LB_RETRY_DELAY_MS;
  chosen->state = LB_INST_FAILED;
  if ((*status = lbalgConnInstUnlock(chosen, 1)) != HQ_OK) return Step::DONE;
  processor_->timerWakeEvent->hqEventPost(0);
  ++failures_;
  if (final_ || failures_ == failLimit_) {
    cluster_->timedOutClients.add(1);
    *status = LB_E_SERVER_UNAVAILABLE;
    return Step::DONE;
  }
  if (failures_ + 1 == failLimit_) final_ = true;
  return Step::NEW_PASS;
}

Status ChooseOrLaunch::accept(LbConnInst* chosen) {
  // Process hand-outs raised their counts themselves.
  if (chosen->parent) return HQ_OK;
  if (Status status = lbalgConnInstLock(chosen, 1, 1, 1)) return status;
  lbConnInstRaisePending(processor_, chosen);
  return lbalgConnInstUnlock(chosen, 1);
}

Status ChooseOrLaunch::giveUp() {
  HQ_LOG_MSG_ERROR(logger_, LOG_ERROR, LB_E_SERVER_UNAVAILABLE);
  cluster_->timedOutClients.add(1);
  return LB_E_SERVER_UNAVAILABLE;
}

// The cluster lock stays held while the request sleeps: the posts on "ConnAvailable" never need
// it, so they reach this waiter, the only one the cluster can have at a time.
Step ChooseOrLaunch::wait(Status* status) {
  if (final_) {
    *status = giveUp();
    return Step::DONE;
  }
  // A stop posted between an earlier wake and its reset is gone from the event; the state still
  // tells, so the client does not sleep out its time while the processor stops.
  if ((*status = lbProcessorCheckState(processor_, LB_STATE_RUNNING)) != HQ_OK) return Step::DONE;
  const uint64_t now = lbNowMs();
  if (parkTicket_) {
    // The look after its deadline was the parked client's final one.
    *status = lbMsUntil(deadline(), now) == 0 ? giveUp() : LB_E_WAIT_FOR_CAPACITY;
    return Step::DONE;
  }
  const int64_t left = static_cast<int64_t>(remaining_) - static_cast<int64_t>(now - mark_);
  remaining_ = left <= 0 ? 1 : static_cast<uint32_t>(left);
  mark_ = now;
  HQ_LOG_MSG(logger_, LOG_DEBUG, LB_MSG_LAUNCH_C10, static_cast<int32_t>(remaining_));
  HostEvent* event = cluster_->connAvailable;
  const int32_t waitMs = remaining_ > INT32_MAX ? INT32_MAX : static_cast<int32_t>(remaining_);
  uint32_t code = 0;
  if (hqWait(nullptr, 1, &event, nullptr, 1, waitMs) != HQ_OK || event->hqEventGetCode(&code) != HQ_OK) {
    final_ = true;
    return Step::WAIT;
  }
  if (code == HQ_OK) {
    const LogicalServerDef* logical = cluster_->definition;
    const std::u16string name = logical ? lbTerminatedText(logical->name, logical->nameLength) : std::u16string();
    const std::u16string id = lbTerminatedText(cluster_->id);
    HQ_LOG_MSG(logger_, LOG_DEBUG, LB_MSG_LAUNCH_C15, name.c_str(), id.c_str());
    event->hqEventReset();
    return Step::WAIT;
  }
  if (code == LB_E_WAIT_ENDED && candidates_) {
    HQ_LOG_MSG(logger_, LOG_DEBUG, code);
    if ((*status = rebuildBySvid()) != HQ_OK) {
      HQ_LOG_MSG_ERROR(logger_, LOG_ERROR, *status);
      return Step::DONE;
    }
    event->hqEventReset();
    return Step::WAIT;
  }
  event->hqEventReset();
  *status = code;
  return Step::DONE;
}

// The server definitions were flushed: the candidates are listed again for the SVID they all
// share (none when they differ or the first has none).
Status ChooseOrLaunch::rebuildBySvid() {
  const LbServerDefCopy* first = static_cast<LbConnInst*>(candidates_->value)->endpoint->server->definition;
  const char16_t* svid = first && first->svid.length ? first->svid.text : nullptr;
  const uint64_t svidLength = svid ? first->svid.length : 0;
  for (const LbListNode* node = candidates_->next; node && svid; node = node->next) {
    const LbServerDefCopy* other = static_cast<LbConnInst*>(node->value)->endpoint->server->definition;
    if (!other || !hqStrEqualNoCase16(other->svid.text, other->svid.length, svid, svidLength)) svid = nullptr;
  }
  LbListNode* list = nullptr;
  Status status = lbClusterListCandidatesHeld(cluster_, svid, svid ? static_cast<uint32_t>(svidLength) : 0, &list);
  if (status != HQ_OK) return status;
  lbalgListFree(processor_, rebuilt_);
  rebuilt_ = list;
  candidates_ = list;
  return HQ_OK;
}

}  // namespace

Status lbClusterChooseOrLaunch(LbProcessor* processor, StatusSink* sink, uint32_t remainingMs, uint64_t now,
                               LbListNode* candidates, const LbRequestParams* request,
                               uint64_t* parkTicket, LbConnInst** chosen) {
  *chosen = nullptr;
  if (!candidates) return LB_E_LAUNCH_FAILED;
  LbCluster* cluster = lbInstanceCluster(static_cast<LbConnInst*>(candidates->value));
  if (!cluster->definition || !cluster->definition->usable) return LB_E_LAUNCH_811;
  if (Status status = lbProcessorCheckState(processor, LB_STATE_RUNNING)) return status;
  ChooseOrLaunch run(processor, sink, cluster, remainingMs, now, candidates, request, parkTicket);
  return run.run(chosen);
}

}  // namespace hq
