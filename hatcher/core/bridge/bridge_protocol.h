// What the Bridge protocol's entries share: the gate on the host server's state, the refusal of
// a request, and the entries the request handler gives a conversation.
#pragma once

#include "hq/call_ctx.h"
#include "hq/hqruxsam.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct EncryptionSettings;
struct HatcherState;

// HQ_OK when the host server takes work; else the refusal of shtcCheckAcceptingWork, logged at
// ERROR and INFO.
Status shtcBridgeStateGate(HatcherState* state);

// Refuses the request with `status`: the conversation's final status, a reply sink holding the
// status for the client, and logged at DEBUG.
void shtcBridgeRefuse(HatcherState* state, BridgeConversation* conversation, Status status);

// Gives the conversation its final status, releasing the connection when the listener asks so.
void shtcBridgeFail(BridgeConversation* conversation, Status status);
// What a refusal tells the client, its status alone, posted to sink (when given) and logged at
// DEBUG; the conversation is not ended.
void shtcBridgeRefusalPost(HatcherState* state, StatusSink* sink, Status status);
// The refusal of an entry that has a sink of its own (findServer's, a call context's): as
// shtcBridgeRefuse, the messages posted to that sink (when given) instead of a new reply sink.
void shtcBridgeRefuseTo(HatcherState* state, BridgeConversation* conversation, StatusSink* sink,
                        Status status);

// The encryption rules the client is held to, from a definition or the hatcher's own port.
void shtcBridgeTakeEncryption(BridgeConversation* conversation, const EncryptionSettings& settings);

// Logs a client that gave a login name and a secret on through the identity service: success
// makes the name the conversation's identity and keeps the credential in it. A secret over a
// clear connection is refused (HQ_E_BRIDGE_CLEAR_CREDENTIAL), as is a refused logon
// (HQ_E_LOGIN_REFUSED, also without an identity service); the secret is never logged. A login
// name alone is left a claim: no identity.
Status shtcBridgeClientLogin(HatcherState* state, BridgeConversation* conversation);

// The findServer entry of a request on a port that lists servers: chooses the server definition
// and sets the later entries.
Status shtcBridgeFindServer(BridgeConversation* conversation, StatusSink* sink);

// How many conversations wait at this moment for a reconnect definition to become ready (at most
// two at once; a request beyond them finds no server).
int shtcBridgeReconnectWaiting();

// The entries findServer sets. obtainServer: a local launch, or (a version-2 client of a cluster)
// the redirect check that chooses between a launch and a redirect.
Status shtcBridgeLaunch(BridgeConversation* conversation, CallCtx* ctx);
Status shtcBridgeRedirectCheck(BridgeConversation* conversation, CallCtx* ctx);
// reply: an old client of a cluster is told where its server is; a reconnect definition's client
// is told the launched server's address and reconnect port.
Status shtcBridgeSendReply(BridgeConversation* conversation, CallCtx* ctx);
Status shtcBridgeReconnectListen(BridgeConversation* conversation, CallCtx* ctx);
// clientAttach: tells a cluster's load balancer of the client its server took.
void shtcBridgeClientAttach(BridgeConversation* conversation);
// relisten: opens a paused port again when no launched server took it.
void shtcBridgeRelisten(BridgeConversation* conversation);
// handOverTimedOut: the server launched for the client did not take it within the launch
// time-out; its process group is ended, and its exit releases it as any server's does.
void shtcBridgeHandOverTimedOut(BridgeConversation* conversation);

}  // namespace hq
