/*
 * Answers a launch's questions about its waiting client from one Bridge conversation. The
 * constructor settles the locale once against the definition's commands, while identity, resource
 * and peer are read from the conversation at each call. The child's socket is asked of the
 * listener on first need and then remembered. The object keeps plain pointers and frees none of
 * them, so the state, conversation and call context must outlive it.
 */
#include "hatcher/core/bridge/bridge_launch_client.h"

#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/text.h"
#include "runtime/unicode/case_map.h"

namespace hq {
BridgeLaunchClient::BridgeLaunchClient(HatcherState* state, BridgeConversation* conversation,
                                       CallCtx* ctx, const ServerDef* server)
    : state_(state), conversation_(conversation), ctx_(ctx) {
  // With no locale requested the defaults stay, so locale() gives null and localeIndex() gives 0.
  if (!conversation->locale) return;
  for (const ServerCommand* command = server->commands; command; command = command->next) {
    if (!command->locale ||
        !hqStrEqualNoCase16(command->locale, command->localeLength, conversation->locale,
                            conversation->localeLength))
      continue;
    // The first matching command wins. The flag is needed beside the index, since an index of 0 is
    // also what a client without a match reports.
    localeServed_ = true;
    localeIndex_ = command->localeIndex;
    return;
  }
}

uint32_t BridgeLaunchClient::clientNumber() const { return connectionId(); }

const char16_t* BridgeLaunchClient::user(uint32_t* length) const {
  *length = conversation_->identity ? static_cast<uint32_t>(conversation_->identityLength) : 0;
  return conversation_->identity;
}

const char16_t* BridgeLaunchClient::secondIdentity(uint32_t* length) const {
  *length = 0;
  return nullptr;
}

SecurityCredential* BridgeLaunchClient::credential() const {
  // Held back until there is an identity, so that user() and credential() agree on whether the
  // client is authenticated.
  return conversation_->identity ? conversation_->credential : nullptr;
}

const char16_t* BridgeLaunchClient::locale(uint32_t* length) const {
  *length = localeServed_ ? conversation_->localeLength : 0;
  return localeServed_ ? conversation_->locale : nullptr;
}

int32_t BridgeLaunchClient::localeIndex() const { return localeIndex_; }

const char16_t* BridgeLaunchClient::resource(uint32_t* length) const {
  *length = static_cast<uint32_t>(conversation_->resourceLength);
  return conversation_->resource;
}

const char16_t* BridgeLaunchClient::applicationName(uint32_t* length) const {
  *length = conversation_->applicationName ? conversation_->applicationNameLength : 0;
  return conversation_->applicationName;
}

const char16_t* BridgeLaunchClient::peerText() const {
  const ListenerConnection* connection = conversation_->connection;
  // Never null: without a connection or a peer address the caller gets an empty text.
  return connection && connection->peerAddress ? connection->peerAddress : u"";
}

int BridgeLaunchClient::childSocket() {
  // A failed attempt is remembered too: it stores -1, which differs from kNotAsked (-2), so the
  // listener is asked at most once.
  if (socket_ != kNotAsked) return socket_;
  int fd = -1;
  ListenerService* listener = state_->listener;
  if (!listener || !conversation_->connection ||
      listener->clientSocketForChild(conversation_->connection, &fd) != HQ_OK)
    fd = -1;
  socket_ = fd;
  return socket_;
}

Status BridgeLaunchClient::redirect(const char16_t* serverId, uint32_t serverIdLength,
                                    const char16_t* host, uint32_t hostLength, uint32_t port,
                                    const char16_t* firstIdentity, const char16_t* secondIdentity) {
  const uint32_t firstLength = textLength(firstIdentity);
  const uint32_t secondLength = textLength(secondIdentity);
  // An empty identity is passed on as null with length 0, the same as one not given.
  Status status = conversation_->redirect(conversation_, ctx_, serverId, serverIdLength, host, hostLength,
                                          port, firstLength ? firstIdentity : nullptr, firstLength,
                                          secondLength ? secondIdentity : nullptr, secondLength);
  // The listener says a sent answer ended the conversation; to the launch the hand-over is done.
  return status == HQ_E_NO_MORE ? HQ_OK : status;
}

// An encrypted client may be sent on only where it finds TLS again: launched servers serve it on
// their reconnect ports when the configuration names a certificate of theirs.
bool BridgeLaunchClient::redirectable() const {
  const ListenerConnection* connection = conversation_->connection;
  const SslOptions* tls = state_->config ? state_->config->sslOptions : nullptr;
  const bool serversServeTls = tls && tls->certLocation && tls->privateKeyLocation;
  // A clear connection passes the first test whatever the TLS settings; an encrypted one needs
  // both certificate and key locations configured. Either can still be held back by the
  // conversation's own no-redirect check.
  return !(connection && connection->encrypted && !serversServeTls) && !shtcBridgeNoRedirect(conversation_);
}

uint32_t BridgeLaunchClient::connectionId() const {
  // 0 stands for a conversation without a connection; clientNumber() reports the same value.
  return conversation_->connection ? conversation_->connection->id : 0;
}

}  // namespace hq
