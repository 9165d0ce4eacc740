// The standard launch service's modes: who the server runs as, its command line and request, and
// how the client reaches it (its socket handed to the server, or a redirect after the hand-over).
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/services/obls_standard.h"

#include <new>
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/config/option_list.h"
#include "hatcher/config/server_def.h"
#include "hatcher/launch/launch_client.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/children/child_texts.h"
#include "hatcher/launch/cmdline/cmdline.h"
#include "hatcher/launch/launch_request.h"
#include "hatcher/launch/services/obls_process.h"
#include "hatcher/launch/services/obls_standard_user.h"
#include "hatcher/launch/services/pooled_host.h"
#include "hatcher/launch/services/shared_waiter.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

bool clientMode(LaunchMode mode) {
  return mode == LaunchMode::kPlain || mode == LaunchMode::kDelayedConnection;
}

bool ownHandOver(LaunchMode mode) {
  return mode == LaunchMode::kPooled || mode == LaunchMode::kDelayedConnection;
}

Status buildLine(LaunchService* service, LaunchMode mode, ChildRec* child) {
  switch (mode) {
    case LaunchMode::kMultiUser: return shtcCmdLineMultiUser(service, child);
    case LaunchMode::kPooled: return shtcCmdLinePooled(service, child);
    case LaunchMode::kDelayedConnection:
      if (!child->extraList &&
          !(child->extraList = shtcOptionListCreate(service->configuration(), 0, 0)))
        return HQ_E_NOMEM;
      if (Status status = shtcOptionSet(child->extraList, u"delayconn", 9, nullptr, 0, 0, nullptr, 0))
        return status;
      return shtcCmdLineBuildRedirected(service, child);
    case LaunchMode::kPlain: return shtcCmdLineBuild(service, child);
  }
  return HQ_E_INVALID_ARG;
}

ServerCommand* commandFor(ServerDef* def, LaunchMode mode, ChildRec* child) {
  uint32_t length = 0;
  if (clientMode(mode) && child->connection && child->connection->locale(&length))
    return shtcServerDefCommand(def, child->connection->localeIndex());
  return def->commands;
}

Status handClientSocket(HatcherState* state, ChildRec* child, LaunchRequest* request) {
  int socket = child->connection ? child->connection->childSocket() : -1;
  if (socket < 0) {
    const char16_t* user = shtcShownUser(state, child->userName);
    HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_MSG_LAUNCH_FAILED, child->serverName, user);
    return SHTC_E_CLIENT_SOCKET;
  }
  request->extra[0] = ElsDescriptorEntry{u"ZEL_SOCKET", 10, static_cast<uint64_t>(socket)};
  request->start.extraEnvironment = request->extra;
  request->start.extraCount = 1;
  return HQ_OK;
}

// The host the client of a delayed-connection server is sent to, and of a pooled one whose
// definition names none of the hatcher's hosts.
std::u16string redirectHost(const HatcherState* state) {
  if (state->useDnsMatch && state->dnsMatch) return {state->dnsMatch, size_t(state->dnsMatchLength)};
  if (state->hostNameCount > 0) return {state->hostNames[0], size_t(state->hostNameLengths[0])};
  return {state->hostName ? state->hostName : u"", size_t(state->hostNameLength)};
}

// A pooled server's client goes to the definition's host that is this hatcher's, when the
// metadata server tells the definition's hosts.
Status pooledHost(HatcherConfig* config, const ServerDef* def, std::u16string* host) {
  HatcherState* state = config->hatcher;
  if (!(state->useDnsMatch && state->dnsMatch)) {
    RuxFactoryCell cell = shtcMetadataFactoryCell(config);
    BoundCallCtx bound(&cell);
    if (bound.status() != HQ_OK) return bound.status();
    CallCtx* ctx = bound.get();
    RuxMetadataObjects* objects = ctx->session ? ctx->session->metadataObjects() : nullptr;
    if (objects) {
      if (Status status = oblsPooledHost(state, ctx, objects, def, host)) return status;
      if (!host->empty()) return HQ_OK;
    }
  }
  *host = redirectHost(state);
  return HQ_OK;
}

}  // namespace

// A redirect has an encrypted client open TLS with the launched server itself, on its reconnect
// port, which takes only servers given a certificate of their own (never the hatcher's); without
// one the listener keeps the client's session and relays it. A client that follows no redirect is
// served where it is.
LaunchMode StandardLaunchService::modeFor(const LaunchClient* client) const {
  if (mode_ == LaunchMode::kDelayedConnection && client && !client->redirectable()) return LaunchMode::kPlain;
  return mode_;
}

Status StandardLaunchService::prepareChild(CallCtx* ctx, const LaunchArgs* args, uint8_t key[16],
                                           StatusSink*, ChildRec** out) {
  HatcherState* state = config_->hatcher;
  LaunchClient* client = args->client;
  if (mode_ == LaunchMode::kMultiUser ? args->port == 0 : client == nullptr) return HQ_E_INVALID_ARG;
  const LaunchMode mode = modeFor(client);
  LaunchUser user;
  Status status = oblsLaunchUser(def_, ctx, client, clientMode(mode), &user);
  if (status != HQ_OK) return status;
  SharedWaiter* waiter = shtcWaiterHold(args->sharedCompletion);
  if (!waiter && ownHandOver(mode) && !(waiter = shtcWaiterMake(state))) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  uint32_t length = 0;
  const char16_t* second = clientMode(mode) ? client->secondIdentity(&length) : nullptr;
  ChildRec* child = nullptr;
  status = shtcChildCreate(this, user.user, second, waiter ? waiter->event : args->completion, key,
                           SHTC_CHILD_IN_TABLE, &child);
  if (status != HQ_OK) {
    shtcWaiterDrop(waiter);
    HQ_LOG_MSG(state->logger, LOG_ERROR, status);
    return status;
  }
  child->watched = 1;
  oblsChildProcessEntries(child, user);
  child->sharedWaiter = waiter;
  child->ownsWaiter = ownHandOver(mode);
  if (mode == LaunchMode::kMultiUser) child->port = args->port;
  if (mode != LaunchMode::kMultiUser) child->connection = client;
  if (mode == LaunchMode::kPlain) {
    // The client waits for this server: its Connect Back hands the client over.
    child->clientNumber = client->clientNumber();
    child->waitingConnectionId = client->connectionId();
    child->clientConversation = client->conversation();
  }
  if (clientMode(mode)) child->skipLbProcess = client->skipLbProcess();
  *out = child;
  return HQ_OK;
}

Status StandardLaunchService::buildRequest(CallCtx*, ChildRec* child, StatusSink*,
                                           LaunchRequest** out) {
  HatcherState* state = config_->hatcher;
  const LaunchMode mode = modeFor(child->connection);
  Status status = buildLine(this, mode, child);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
    return status;
  }
  void* block = config_->pool->hqPoolAlloc(sizeof(LaunchRequest), HQ_POOL_ZERO);
  if (!block) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  auto* request = new (block) LaunchRequest{};
  request->childId = child->childId;
  uint32_t length = 0;
  if (clientMode(mode)) request->secondIdentity = child->connection->secondIdentity(&length);
  if (ownHandOver(mode)) request->handOver = shtcWaiterHold(child->sharedWaiter);
  ServerCommand* command = commandFor(def_, mode, child);
  if (!oblsCopyUser(this, request, child)) status = HQ_E_NOMEM;
  else if (!command) status = HQ_E_INVALID_ARG;
  else status = oblsSecurityParms(this, command->command, child, &request->start);
  if (status == HQ_OK && mode == LaunchMode::kPlain) status = handClientSocket(state, child, request);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
    freeRequest(request);
    return status;
  }
  *out = request;
  return HQ_OK;
}

// Pooled and delayed-connection servers (those whose request holds the hand-over's waiter): the
// start, then the hand-over that waits for the server and redirects the client to it.
Status StandardLaunchService::start(LaunchRequest* request, StatusSink* sink) {
  Status status = oblsStart(this, request, sink);
  if (status != HQ_OK || !request->handOver) return status;
  std::u16string host;
  if (mode_ == LaunchMode::kPooled) status = pooledHost(config_, def_, &host);
  else host = redirectHost(config_->hatcher);
  if (status != HQ_OK) return status;
  return shtcChildConnect(this, request, host.data(), host.size());
}

bool StandardLaunchService::startWaits() const { return ownHandOver(mode_); }

LaunchMode oblsChooseMode(const ServerDef* def, const HatcherConfig* config, bool delayedAllowed) {
  if (def->portSlotCount > 0) return LaunchMode::kMultiUser;
  if (def->logicalServer && def->logicalServer->pooled) return LaunchMode::kPooled;
  if (delayedAllowed && config->sslOptions) return LaunchMode::kDelayedConnection;
  return LaunchMode::kPlain;
}

LaunchService* oblsStandardCreate(ServerDef* def, HatcherConfig* config) {
  return oblsPoolNew<StandardLaunchService>(config, config, def, oblsChooseMode(def, config, true));
}

}  // namespace hq
