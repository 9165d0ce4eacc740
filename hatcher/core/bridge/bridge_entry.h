// What the Bridge entries that launch, redirect and reply share: their start (the state gate, the
// generation check and the application-server lock), the checks of the chosen definition, the
// load balancer's choice and the local launch.
#pragma once

#include <cstdint>
#include <string>

#include "balancer/model/lb_server.h"
#include "hq/call_ctx.h"
#include "hq/hqepdl.h"
#include "hq/hqruxsam.h"
#include "hq/status.h"

namespace hq {

struct HatcherConfig;
struct HatcherState;
struct ServerDef;

// The entry's locks: the configuration lock is held shared while config is set, the
// application-server lock of server's logical server while appLocked is 1.
struct BridgeEntryHold {
  HatcherState* state = nullptr;
  HatcherConfig* config = nullptr;
  ServerDef* server = nullptr;
  uint8_t appLocked = 0;
};

// The request's byte at `at`, 0 past its end.
inline uint8_t shtcBridgePacketByte(const BridgeConversation* conversation, uint32_t at) {
  return conversation->packet && at < conversation->packetLength ? conversation->packet[at] : 0;
}
// A client of version 2 and later that cannot follow a redirect.
inline bool shtcBridgeNoRedirect(const BridgeConversation* conversation) {
  return conversation->versionMajor >= 2 &&
         (shtcBridgePacketByte(conversation, HQ_BRIDGE_FLAGS_AT) & HQ_BRQ_NO_REDIRECT);
}

// Which entry starts: they refuse a failed start each in its own way. LaunchAside: a launch run
// on the launch pool for a parked client, whose refusal is its outcome.
enum class BridgeEntryKind { Launch, RedirectCheck, SendReply, LaunchAside };

// HQ_OK with the configuration lock held when the lock was free, a configuration exists and it
// is the generation the request was accepted under; else the lock's status or
// SHTC_E_NOT_ACCEPTING_WORK, nothing held.
Status shtcBridgeGenerationCheck(HatcherState* state, const BridgeConversation* conversation);

// The state gate and the generation check. true: the entry goes on, the configuration lock held.
// false: the request was refused as the entry's kind refuses it and *result is what the entry
// returns.
bool shtcBridgeEntryOpen(BridgeConversation* conversation, CallCtx* ctx, BridgeEntryKind kind,
                         BridgeEntryHold* hold, Status* result);
// The application-server lock, which may exchange the server in hand for its counterpart in the
// current configuration. false: refused, every lock released, *result the entry's result.
bool shtcBridgeEntryLock(BridgeConversation* conversation, CallCtx* ctx, BridgeEntryKind kind,
                         BridgeEntryHold* hold, Status* result);
// Releases what the hold holds: the application-server lock, then the configuration lock.
void shtcBridgeEntryClose(BridgeEntryHold* hold);

// SHTC_E_BRIDGE_32E (SHTC_E_BRIDGE_32F logged and posted with the metadata id) unless the server
// is usable and its logical server, when it has one, has a valid load-balancing setting.
Status shtcBridgeBalancingCheck(HatcherState* state, const ServerDef* server, CallCtx* ctx);
// SHTC_E_BRIDGE_32E unless the class the request asks for (when it names one) may be given a
// server of the definition's class.
Status shtcBridgeClassCheck(HatcherState* state, const ServerDef* server,
                            const BridgeConversation* conversation);

// Where the load balancer sends the client (texts owned by the balancer).
// The balancer's answer, copied out of its model.
using BridgeChoice = LbRedirectAnswer;
// Asks the server's load balancer with key. A failure is given to the conversation and returned.
// wait: null, or the client's park when no server can take it (LB_E_WAIT_FOR_CAPACITY, no
// failure: the client is parked).
Status shtcBridgeAskBalancer(BridgeConversation* conversation, CallCtx* ctx, ServerDef* server,
                             const char16_t* key, uint32_t keyLength, LbClientWait* wait,
                             BridgeChoice* choice);
// shtcBridgeAskBalancer for a client that is parked when no server can take it, when the listener
// can resume it: HQ_E_BRIDGE_PARKED then, and the entry runs again once a free of capacity or the
// client's deadline (its cluster's time-out from its first look) wakes it.
Status shtcBridgeAskBalancerOrPark(BridgeConversation* conversation, CallCtx* ctx, ServerDef* server,
                                   const char16_t* key, uint32_t keyLength, BridgeChoice* choice);
// The chosen id names the server in hand (caseless).
bool shtcBridgeChoiceIsServer(const BridgeChoice& choice, const ServerDef* server);
// Another server of the same port whose metadata id is the chosen one, or null.
ServerDef* shtcBridgeSamePortServer(HatcherConfig* config, const ServerDef* server,
                                    const BridgeChoice& choice);
// The host is this machine: its known name when the hatcher is known by it, else one of the
// local host names (caseless).
bool shtcBridgeHostIsLocal(const HatcherState* state, const char16_t* host, uint32_t length);
// The chosen port is the server's listen port.
bool shtcBridgeChoiceOnServerPort(const BridgeChoice& choice, const ServerDef* server);
// SHTC_MSG_REDIRECT at INFO: the client's address, the chosen host and port.
void shtcBridgeLogRedirect(HatcherState* state, const BridgeConversation* conversation,
                           const BridgeChoice& choice);
// The client's address as messages show it: "<IP address>" when addresses are masked.
const char16_t* shtcBridgeShownPeer(const HatcherState* state,
                                    const BridgeConversation* conversation);

// The access check of a logical server that uses server access security: READ_METADATA on
// "KvtOBJ:ServerComponent/<id>", asked for the client's authenticated identity (a client without
// one is granted nothing). Not granted: SHTC_MSG_BRIDGE_514 logged twice, UnauthorizedAccesses
// + 1, HQ_E_BRIDGE_05D.
Status shtcBridgeAccessCheck(HatcherState* state, BridgeConversation* conversation, CallCtx* ctx,
                             ServerDef* server);

// Launches the server for the client here (host: where a pooled or grid server may run, or
// null). A launch whose start waits for its server is run aside (shtcBridgeLaunchAside) when it
// can be: HQ_E_BRIDGE_PARKED then. Otherwise shtcBridgeLaunchNow.
Status shtcBridgeLaunchHere(BridgeConversation* conversation, CallCtx* ctx, ServerDef* server,
                            const char16_t* host, uint32_t hostLength);
// The launch itself, on the calling thread. Success clears the relisten entry; a cluster member's
// failure other than LB_E_NO_HOST_FOR_REQUEST, SHTC_E_USER_REFUSED and HQ_E_LB_NO_RECONNECT_PORTS
// becomes HQ_E_SERVER_ENDED.
Status shtcBridgeLaunchNow(BridgeConversation* conversation, CallCtx* ctx, ServerDef* server,
                           const char16_t* host, uint32_t hostLength);
// Queues the launch on the hatcher's launch pool when its start waits for the server and the
// listener can resume the client: true then, and the conversation's next run of obtainServer is
// shtcBridgeLaunchOutcome, once the pool's thread has run the launch under the entry's locks taken
// again. False: the caller launches (no pool, a start that does not wait, a client that cannot
// be parked, a pool that refuses the item).
bool shtcBridgeLaunchAside(BridgeConversation* conversation, ServerDef* server, const char16_t* host,
                           uint32_t hostLength);
// The obtainServer entry of a client whose launch ran aside: the launch's outcome.
Status shtcBridgeLaunchOutcome(BridgeConversation* conversation, CallCtx* ctx);
// The launch pool's routine: one queued launch, then the client's resume.
Status shtcBridgeLaunchWorker(void* context, void* item, WorkerPool* pool, WorkCompletion* completion);

// The IPv4 address of a host text: the text itself when it is a dotted IPv4 address, else the
// first IPv4 address it resolves to. HQ_E_HOST_UNRESOLVED (or the lookup's status) when none.
Status shtcBridgeHostIPv4(HatcherState* state, const char16_t* host, uint32_t length,
                          uint8_t octets[4]);

// The metadata selection of a grid's availability query for the chosen server and host; false
// when a value holds an apostrophe, which the query's quoting cannot carry. The other XML
// specials are escaped.
bool shtcBridgeGridSelection(const char16_t* id, uint32_t idLength, const char16_t* host,
                             uint32_t hostLength, std::u16string* selection);
// Asks the metadata server, through ctx's metadata interface and the repository the
// configuration's metadata source kept, whether the chosen host runs a Server Hatcher for the
// chosen server. HQ_OK with *available set; otherwise the failed query's status, logged as the
// configuration's queries log theirs (the caller then launches here).
Status shtcBridgeGridAvailable(HatcherState* state, HatcherConfig* config, CallCtx* ctx,
                               const BridgeChoice& choice, bool* available);

}  // namespace hq
