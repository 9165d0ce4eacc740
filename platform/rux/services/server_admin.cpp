/*
 * Carries out administrative calls against the host that is lent at the moment. State changes go
 * through change(), which checks and sets the state word under the mutex, the same mutex lendHost
 * takes, so the host cannot be taken back in the middle of one. A deferred stop first marks the
 * server as stopping and then leaves the actual stop to whoever tracks the clients: the host for
 * its own, the served connections otherwise. Calls that need the server's state word are refused
 * as not supported while it is not there.
 */
#include "platform/rux/services/server_admin.h"

#include <new>

#include "hq/hqruxpeb.h"
#include "hq/rux.h"
#include "hq/rux_server_info.h"
#include "platform/rux/authorization.h"
#include "platform/rux/services/call_failure.h"
#include "platform/rux/serving/served_connections.h"
#include "platform/rux/services/client_list.h"

namespace hq::rux {

namespace {

ServerRuntime* stateOf(RuxServerHost* host) { return host ? host->serverRuntime() : nullptr; }

RuxHostedClients* ownClientsOf(RuxServerHost* host) {
  return host ? host->hostedClients() : nullptr;
}

// Brings the host's own clients into the form served_.clients() gives, so listClients can build
// its arrays from either source.
std::vector<ClientSession> sessionsOf(const std::vector<HostedClient>& clients) {
  std::vector<ClientSession> sessions;
  for (const HostedClient& client : clients)
    sessions.push_back({client.user, client.host, client.enterTime});
  return sessions;
}

}  // namespace

// Pause needs running, continue needs paused, and stop takes either. A second stop therefore finds
// the state stopping and is refused, and nothing here leads back out of stopping. Checking and
// setting under one lock keeps two simultaneous calls from both passing the check.
Status ServerAdmin::change(CallCtx* ctx, Change change, bool thenStop) {
  std::lock_guard lock(mutex_);
  RuxServerHost* host = host_.load();
  ServerRuntime* server = stateOf(host);
  if (!server) return refuseCall(ctx, HQ_E_NOT_SUPPORTED);
  uint32_t state = server->serverState();
  switch (change) {
    case Change::kPause:
      if (state != HQ_SERVER_STATE_RUNNING) return refuseCall(ctx, HQ_E_RUX_SERVER_NOT_RUNNING);
      server->setServerState(HQ_SERVER_STATE_PAUSED);
      break;
    case Change::kContinue:
      if (state != HQ_SERVER_STATE_PAUSED) return refuseCall(ctx, HQ_E_RUX_SERVER_NOT_PAUSED);
      server->setServerState(HQ_SERVER_STATE_RUNNING);
      break;
    case Change::kStop:
      if (state != HQ_SERVER_STATE_RUNNING && state != HQ_SERVER_STATE_PAUSED)
        return refuseCall(ctx, HQ_E_RUX_SERVER_NOT_STOPPABLE);
      // Set before the host is told to stop, so stopping() already answers true while the stop is
      // under way.
      server->setServerState(HQ_SERVER_STATE_STOPPING);
      // The hosting program's stop lets the running calls, this one among them, answer first.
      if (thenStop) host->stop();
      break;
  }
  return HQ_OK;
}

Status ServerAdmin::continueServer(CompRef*, CallCtx* ctx, uint64_t) {
  return change(ctx, Change::kContinue, false);
}

Status ServerAdmin::pauseServer(CompRef*, CallCtx* ctx, uint64_t) {
  return change(ctx, Change::kPause, false);
}

Status ServerAdmin::stopServer(CompRef*, CallCtx* ctx, uint64_t) {
  return change(ctx, Change::kStop, true);
}

// Stopping refuses new callers from now on; the host stops once the callers there are (the one
// asking among them) have gone and their calls have ended, or once its own clients have gone.
Status ServerAdmin::deferredStopServer(CompRef*, CallCtx* ctx, uint64_t) {
  // change() has released the mutex when it returns; it must, because the mutex is not recursive
  // and is locked again below.
  if (Status status = change(ctx, Change::kStop, false); status != HQ_OK) return status;
  {
    std::lock_guard lock(mutex_);
    if (RuxHostedClients* own = ownClientsOf(host_.load())) {
      own->stopWhenNone();
      return HQ_OK;
    }
  }
  // Registered outside the lock because stopHost takes the same mutex: if the callback ran within
  // this call, holding the lock would deadlock.
  served_.whenNoClients([this] { stopHost(); });
  return HQ_OK;
}

void ServerAdmin::stopHost() {
  std::lock_guard lock(mutex_);
  // The host is looked up again when the callback runs, as it may have been taken back or replaced
  // since the stop was asked for. With none lent nothing happens.
  if (RuxServerHost* host = host_.load()) host->stop();
}

Status ServerAdmin::listClients(CompRef*, CallCtx* ctx, uint64_t, RuxArray** clients,
                                RuxArray** clientHosts, RuxArray** enterTimes) {
  if (!clients || !clientHosts || !enterTimes) return refuseCall(ctx, HQ_E_INVALID_ARG);
  std::vector<HostedClient> own;
  Status status;
  try {
    // A host that serves its own clients is the only source, even when it has none at the moment;
    // the served connections are listed only when hostedClients returns false.
    status = clientArrays(hostedClients(&own) ? sessionsOf(own) : served_.clients(), clients,
                          clientHosts, enterTimes);
  } catch (const std::bad_alloc&) {
    status = HQ_E_NOMEM;
  }
  return status == HQ_OK ? HQ_OK : refuseCall(ctx, status);
}

// The time a call is running now is the active call's own; only what has ended is set back.
Status ServerAdmin::resetPerformanceCounters(CompRef* ref, CallCtx* ctx, uint64_t) {
  if (!stateOf(host_.load())) return refuseCall(ctx, HQ_E_NOT_SUPPORTED);
  // A component without figures has nothing to reset, and the call still succeeds.
  if (ref && ref->serverInfo) {
    ref->serverInfo->totalCallTime.store(0);
    ref->serverInfo->calls.store(0);
    ref->serverInfo->lastCallEnd.store(0);
  }
  return HQ_OK;
}

Status ServerAdmin::cacheFlush(CompRef*, CallCtx* ctx, uint64_t) {
  if (!stateOf(host_.load())) return refuseCall(ctx, HQ_E_NOT_SUPPORTED);
  authorization_.flush();
  return HQ_OK;
}

void ServerAdmin::lendHost(RuxServerHost* host) {
  std::lock_guard lock(mutex_);
  host_.store(host);
  // Drops the callback of a deferred stop, which would otherwise stop a host lent later.
  if (!host) served_.whenNoClients(nullptr);
}

// The clients are copied under the lock, so the result stays valid after the host is taken back.
// On false `out` is left as it was.
bool ServerAdmin::hostedClients(std::vector<HostedClient>* out) {
  std::lock_guard lock(mutex_);
  RuxHostedClients* own = ownClientsOf(host_.load());
  if (!own) return false;
  *out = hostedClientsOf(own);
  return true;
}

bool ServerAdmin::stopping() {
  std::lock_guard lock(mutex_);
  ServerRuntime* server = stateOf(host_.load());
  return server && server->serverState() == HQ_SERVER_STATE_STOPPING;
}

}  // namespace hq::rux
