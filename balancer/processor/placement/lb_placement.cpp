// Where a client of a cluster goes. This hatcher decides for the cluster when it has no parent
// peer: under the cluster lock, within the cluster's time-out, among the candidates whose peers
// take clients; a child asks its parent. The answer is copied out before the lock goes, since a
// host-name update or a teardown may free the records' texts as soon as it is released.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/algsupport/statistics/lb_waiting_time.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/model/reports/lb_client_counts.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/placement/lb_log_twice.h"
#include "balancer/processor/placement/lb_placement.h"
#include "balancer/processor/placement/lb_thread_waiter.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {

// The logical server's name and the cluster id, as the placement lines name them.
struct Names {
  const char16_t* server = u"";
  const char16_t* cluster = u"";
};

Names namesOf(const LbCluster* cluster) {
  Names names;
  if (cluster->definition && cluster->definition->name) names.server = cluster->definition->name;
  if (cluster->id) names.cluster = cluster->id->text();
  return names;
}

enum class PeerTakes { YES, PAUSED, AWAY };

// Whether a peer takes clients now: not while paused (pause count above 0) or marked unreachable.
PeerTakes peerTakes(const LbPeer* peer) {
  if (peer && peer->availability.get() > 0) return PeerTakes::PAUSED;
  if (peer && peer->unreachable.get() != 0) return PeerTakes::AWAY;
  return PeerTakes::YES;
}

// Appends the candidate to kept when its peer takes clients, else says why not at DEBUG.
Status keepIfTaken(LbProcessor* processor, LbConnInst* instance, LbListBlock* kept) {
  const RuxString* id = instance->id;
  const int idLength = lbTextUnits(id);
  const char16_t* idText = lbTextOf(id);
  switch (peerTakes(instance->peer)) {
    case PeerTakes::PAUSED:
      HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG,
                  "Instance %.*s is not available because peer is currently paused.", idLength, idText);
      return HQ_OK;
    case PeerTakes::AWAY:
      HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG,
                  "Instance %.*s is not available because peer is currently not available.", idLength, idText);
      return HQ_OK;
    case PeerTakes::YES:
      break;
  }
  Status status = kept->append(instance);
  if (status != HQ_OK) lbLogTwice(processor->runtimeLogger, status);
  return status;
}

// Whether every peer of the cluster takes clients now, and so every candidate's: a candidate is an
// instance of one of them, or a process of such an instance.
bool everyPeerTakes(const LbCluster* cluster) {
  for (const LbArray<LbPeer>* peers : {&cluster->peers, &cluster->gridPeers})
    for (const LbPeer* peer : *peers)
      if (peerTakes(peer) != PeerTakes::YES) return false;
  return true;
}

// Whether the list has at least count nodes, walking no further.
bool holdsAtLeast(const LbListNode* node, int64_t count) {
  for (; node && count > 0; node = node->next) --count;
  return count <= 0;
}

// The first candidate whose peer takes no client now, or null.
LbListNode* firstPassedOver(const LbCluster* cluster, LbListNode* candidates) {
  // A cluster has few peers and a request many candidates: the peers are looked at instead, and
  // the candidates' records not at all, when they are fewer.
  if (holdsAtLeast(candidates, int64_t(cluster->peers.count) + cluster->gridPeers.count) && everyPeerTakes(cluster))
    return nullptr;
  LbListNode* node = candidates;
  while (node && peerTakes(static_cast<LbConnInst*>(node->value)->peer) == PeerTakes::YES) node = node->next;
  return node;
}

// The candidates whose peers take clients now, in their order (*taking): the candidates themselves
// when every one does, as is usual, so that nothing is copied under the lock; else the ones kept
// in the block.
Status filterCandidates(LbProcessor* processor, LbCluster* cluster, LbListNode* candidates, LbListBlock* kept,
                        LbListNode** taking) {
  *taking = candidates;
  if (!firstPassedOver(cluster, candidates)) return HQ_OK;
  for (LbListNode* node = candidates; node; node = node->next) {
    if (Status status = keepIfTaken(processor, static_cast<LbConnInst*>(node->value), kept)) return status;
  }
  *taking = kept->first();
  return HQ_OK;
}

// Every candidate's peer is paused or away: a cluster whose servers are their own peers still
// sends the client to this peer's first instance; any other has no host for it.
Status fallBack(LbProcessor* processor, LbCluster* cluster, LbListBlock* kept, LbListNode** taking) {
  const LbPeer* local = cluster->localPeer;
  if (cluster->peerObject == LB_PEER_OBJECT_SERVER && local && local->instances) {
    Status status = kept->append(local->instances->value);
    if (status != HQ_OK) lbLogTwice(processor->runtimeLogger, status);
    *taking = kept->first();
    return status;
  }
  lbLogTwice(processor->runtimeLogger, LB_E_NO_HOST_FOR_REQUEST);
  if (cluster->definition) cluster->definition->failedRequests.fetch_add(1);
  return LB_E_NO_HOST_FOR_REQUEST;
}

// The client counted pending on chosen by the choice goes nowhere after all.
void givePendingBack(LbConnInst* chosen) {
  if (lbalgConnInstLock(chosen, 1, 1, 1) != HQ_OK) return;
  lbClientLowerPending(chosen->endpoint->server, chosen);
  lbalgConnInstUnlock(chosen, 1);
}

// The client's time ran out while its place was being made: refused as at its time-out.
Status timedOut(LbCluster* cluster) {
  cluster->timedOutClients.add(1);
  return LB_E_SERVER_UNAVAILABLE;
}

// Tells the remote owner of chosen, within the client's time left but no longer than a working
// hatcher answers. A client whose time is up is refused without a call. An owner that failed the
// call is lost (*lost) and the client placed again (*again), unless the call ran out of time
// before that bound: then only the client's time was short, and the owner is kept.
Status tellOwner(LbProcessor* processor, LbConnInst* chosen, uint64_t deadline, bool* again, LbPeer** lost) {
  LbCluster* cluster = lbInstanceCluster(chosen);
  const uint64_t left = deadline ? lbMsUntil(deadline, lbNowMs()) : LB_PEER_ANSWER_MS;
  if (left == 0) return timedOut(cluster);
  const auto bound = static_cast<uint32_t>(std::min<uint64_t>(left, LB_PEER_ANSWER_MS));
  Status told = lbConnInstTellAssigned(processor, chosen, bound, lost);
  if (told == HQ_OK) return HQ_OK;
  if (told == HQ_E_CLIENT_TIMEOUT && bound < LB_PEER_ANSWER_MS) {
    *lost = nullptr;
    return timedOut(cluster);
  }
  *again = true;
  return told;
}

// Steps on the chosen instance: a remote owner is told of its client first, with no instance
// lock held (the call takes the owner's peer lock, which comes before instance locks); then,
// under the instance's lock, a free Bridge instance becomes running, the client gets its
// expiry, and the answer is copied (the one-shot listen port first). *lost: the owner that could
// not be told, to be let go.
Status takeInstance(LbProcessor* processor, LbConnInst* chosen, uint64_t deadline,
                    LbRedirectAnswer* answer, bool* wakeTimer, bool* again, LbPeer** lost) {
  const LbPeer* owner = chosen->peer;
  if (owner && !owner->isLocal && !owner->grid) {
    if (Status told = tellOwner(processor, chosen, deadline, again, lost)) {
      givePendingBack(chosen);
      return told;
    }
  }
  if (Status status = lbalgConnInstLock(chosen, 1, 1, 1)) return status;
  LbEndpoint* endpoint = chosen->endpoint;
  if (endpoint->kind == LB_ENDPOINT_BRIDGE && chosen->state == LB_INST_IDLE) chosen->state = LB_INST_RUNNING;
  // Every client sent anywhere expires unless it arrives; the timer thread starts watching an
  // instance's stamps when its first client is pending.
  Status status = lbConnInstAddPendingStamp(chosen, lbNowMs());
  *wakeTimer = status == HQ_OK && chosen->pendingClients == 1;
  const RuxString* serverId = endpoint->server->id;
  const LbMachine* machine = lbInstanceMachine(chosen);
  if (status == HQ_OK)
    status = lbAnswerTextCopy(lbTextOf(serverId), serverId ? serverId->units() : 0, answer->serverId,
                              &answer->serverIdLength);
  if (status == HQ_OK)
    status = lbAnswerTextCopy(lbMachineNameText(machine), machine ? machine->name.length : 0, answer->host,
                              &answer->hostLength);
  if (status == HQ_OK) {
    answer->port = chosen->listenPort ? chosen->listenPort : endpoint->port;
    chosen->listenPort = 0;
  }
  Status unlocked = lbalgConnInstUnlock(chosen, 1);
  return status != HQ_OK ? status : unlocked;
}

// The placement's line; its texts are terminated copies, made only when the line is written.
void logPlaced(Logger* logger, const Names& names, const LbConnInst* chosen, const LbRedirectAnswer& answer) {
  if (!hqLogGate(logger, LOG_INFO)) return;
  const LbServerDefCopy* definition = chosen->endpoint->server->definition;
  const std::u16string serverText(
      definition ? std::u16string_view(definition->name.text, definition->name.length) : u"");
  const std::u16string idText(answer.serverId, answer.serverIdLength);
  const std::u16string hostText(answer.host, answer.hostLength);
  HQ_LOG_MSG(logger, LOG_INFO, LB_MSG_PLACEMENT_C01, names.server, names.cluster, serverText.c_str(),
             idText.c_str(), hostText.c_str(), answer.port);
}

// One decision under the cluster lock (held by the caller), within the client's time left; kept
// holds the nodes of the candidates it keeps when it passes some over.
Status decide(LbProcessor* processor, StatusSink* sink, LbCluster* cluster,
              const LbRequestParams* request, LbListNode* candidates, LbListBlock* kept, uint64_t deadline,
              uint64_t* parkTicket, LbRedirectAnswer* answer, bool* wakeTimer, bool* again) {
  // A client has had its last look when its time is up (0: the look it makes now is its final
  // one; a client without a deadline has that one look). The time is read once the lock is held,
  // since the wait for it may have been long, and the choice counts its time left from the same
  // reading.
  const uint64_t now = lbNowMs();
  const uint32_t remainingMs = static_cast<uint32_t>(std::min<uint64_t>(lbMsUntil(deadline, now), UINT32_MAX));
  const Names names = namesOf(cluster);
  HQ_LOG_MSG(processor->runtimeLogger, LOG_INFO, LB_MSG_PLACEMENT_C00, names.server, names.cluster);
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG, "Client has %u milliseconds remaining", remainingMs);

  kept->clear();
  LbListNode* taking = nullptr;
  Status status = filterCandidates(processor, cluster, candidates, kept, &taking);
  if (status == HQ_OK && !taking) status = fallBack(processor, cluster, kept, &taking);
  LbConnInst* chosen = nullptr;
  if (status == HQ_OK) {
    status = lbClusterChooseOrLaunch(processor, sink, remainingMs, now, taking, request, parkTicket, &chosen);
    if (status != HQ_OK && status != LB_E_WAIT_FOR_CAPACITY) {
      lbLogTwice(processor->runtimeLogger, status);
      HQ_LOG_MSG(processor->runtimeLogger, LOG_INFO, LB_MSG_PLACEMENT_C17, names.server, names.cluster);
    }
  }
  if (status != HQ_OK) return status;

  LbPeer* lost = nullptr;
  status = takeInstance(processor, chosen, deadline, answer, wakeTimer, again, &lost);
  if (lost) {
    lbPeerDisconnect(lost, nullptr);
    // The next attempt passes the lost hatcher's instances over, whatever the disconnect did.
    lost->unreachable.swap(0, 1);
  }
  if (status == HQ_OK) logPlaced(processor->runtimeLogger, names, chosen, *answer);
  return status;
}

// The attempt's time joins the cluster's total of waiting (seconds, millisecond resolution).
void addWaitingTime(LbProcessor* processor, LbCluster* cluster, uint64_t attemptStart) {
  const double seconds = static_cast<double>(lbMsUntil(lbNowMs(), attemptStart)) / 1000.0;
  lbalgAddWaitingTime(processor, processor->runtimeLogger, cluster, seconds);
}

// One decision of this hatcher under the cluster lock; the attempt started at attemptStart.
Status decideOnce(LbProcessor* processor, StatusSink* sink, LbCluster* cluster,
                  const LbRequestParams* request, LbListNode* candidates, LbListBlock* kept,
                  uint64_t deadline, uint64_t attemptStart, uint64_t* parkTicket, LbRedirectAnswer* answer,
                  bool* again) {
  LbClusterLockHold hold(cluster);
  if (Status status = hold.take(true)) return status;
  bool wakeTimer = false;
  *answer = LbRedirectAnswer{};
  Status status = decide(processor, sink, cluster, request, candidates, kept, deadline, parkTicket,
                         answer, &wakeTimer, again);
  hold.release();
  if (wakeTimer && processor->timerWakeEvent) processor->timerWakeEvent->hqEventPost(0);
  addWaitingTime(processor, cluster, attemptStart);
  return status;
}

// This hatcher decides when the cluster has no parent peer. A client that finds no capacity waits
// with the cluster lock gone, so that the cluster's other clients are placed meanwhile: parked on
// the cluster's wait list with the ticket its decision read (a free since then refuses the park,
// and the client decides again at once instead of missing that free). A Bridge client is handed
// back parked, holding no thread; any other sleeps on its thread until woken or its deadline, and
// then decides again (after its deadline, for the last time). start: when the first decision's
// attempt started.
Status decideHere(LbProcessor* processor, StatusSink* sink, LbCluster* cluster,
                  const LbRequestParams* request, LbListNode* candidates, uint64_t deadline, uint64_t start,
                  LbClientWait* wait, LbRedirectAnswer* answer, bool* again) {
  // The kept candidates' nodes are had here, outside the cluster lock: every candidate, or the
  // one a cluster of server peers falls back on.
  uint64_t count = 1;
  for (const LbListNode* node = candidates; node; node = node->next) ++count;
  LbListBlock kept(processor, count);
  if (Status status = kept.status()) {
    lbLogTwice(processor->runtimeLogger, status);
    return status;
  }
  LbThreadWaiter sleeper;
  for (;;) {
    uint64_t ticket = 0;
    Status status = decideOnce(processor, sink, cluster, request, candidates, &kept, deadline, start, &ticket,
                               answer, again);
    if (status != LB_E_WAIT_FOR_CAPACITY) return status;
    if (wait && cluster->waitList.park(wait->waiter, deadline, ticket)) {
      // The timer thread expires the parked clients; it may sleep past this one's deadline.
      if (processor->timerWakeEvent) processor->timerWakeEvent->hqEventPost(0);
      return status;
    }
    // Woken by a free, a flush or a stop, or its time is up: the next decision tells which.
    if (!wait) sleeper.waitOn(cluster->waitList, deadline, ticket);
    start = lbNowMs();
  }
}

}  // namespace

Status lbAnswerTextCopy(const char16_t* text, uint64_t length, char16_t* to, uint32_t* toLength) {
  if (length > LB_ANSWER_UNITS) return HQ_E_BUFFER_TOO_SMALL;
  if (length) std::memcpy(to, text, length * sizeof(char16_t));
  *toLength = static_cast<uint32_t>(length);
  return HQ_OK;
}

Status lbClusterChooseInstance(LbProcessor* processor, StatusSink* sink, LbCluster* cluster,
                               const LbRequestParams* request, LbListNode* candidates,
                               LbClientWait* wait, LbRedirectAnswer* answer) {
  // An attempt is repeated only after a hatcher was let go (a parent that did not answer, or the
  // owner of the chosen instance), so one more attempt than there are peers always ends. Every
  // attempt, and every call it makes to another hatcher, ends by the client's one deadline: a
  // hatcher that hangs holds the client no longer than the cluster's time-out.
  // A cluster without a time-out gives its clients no deadline (0): calls to other hatchers keep
  // the transport's own bound, and the local choice its one look.
  // A parked client keeps the deadline of its first look.
  // One reading of the clock serves the deadline and the first attempt's start.
  uint64_t now = lbNowMs();
  uint64_t deadline = wait ? wait->deadline : 0;
  if (!deadline) deadline = cluster->timeoutMs ? now + cluster->timeoutMs : 0;
  if (wait) wait->deadline = deadline;
  const int32_t attempts = cluster->peers.count + 1;
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    bool again = false;
    LbPeer* parent = cluster->parentPeer;
    // A client whose time ran out while a hatcher was let go asks no new parent: the call could
    // not be answered in no time, and its failure would let that parent go for the client's
    // lateness, not its own silence.
    if (attempt > 0) now = lbNowMs();
    if (parent && attempt > 0 && deadline && lbMsUntil(deadline, now) == 0) return LB_E_SERVER_UNAVAILABLE;
    Status status = parent ? lbClusterForwardPlacement(processor, cluster, parent, request, candidates,
                                                       deadline, answer, &again)
                           : decideHere(processor, sink, cluster, request, candidates, deadline, now, wait, answer,
                                        &again);
    if (!again) return status;
  }
  return LB_E_NO_HOST_FOR_REQUEST;
}

}  // namespace hq
