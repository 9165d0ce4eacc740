// The one way the processor calls another hatcher's LoadBalance object: a call code, its
// arguments, and its answers, under the peer's lock held shared, with a time-out on every call.
// A call to the local peer goes to this processor's own entry in process. The statuses of a
// failed transport are docs/protocols.md's ("Peer calls and their statuses").
#pragma once

#include <cstdint>
#include <string>

#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/rux_class_desc.h"
#include "hq/status.h"

namespace hq {

enum LbRemoteCall : uint32_t {
  LB_CALL_ADD_LOAD_BALANCER = 0x10000,
  LB_CALL_SERVER_CHANGED = 0x10001,
  LB_CALL_GET_SERVER_PROPERTIES = 0x10002,  // not dispatched
  LB_CALL_LB_INFO_CHANGED = 0x10003,        // not dispatched
  LB_CALL_PING = 0x10004,
  LB_CALL_GET_LOAD_BALANCE_ID = 0x10005,
  LB_CALL_HTC_START_SERVER = 0x10006,
  LB_CALL_GET_RESPONSE_TIME = 0x10007,
  LB_CALL_GET_REDIRECT_INSTANCE = 0x10008,
  LB_CALL_GET_LISTEN_PORT = 0x10009,
  LB_CALL_GET_REDIRECT_INSTANCE_BY_RESOURCE = 0x1000a,
};

// The LoadBalance interface identifiers, by the version they stand for (LbPeer::remoteVersion).
inline constexpr RuxUuid kLbLoadBalanceV0 = ruxUuidFromText("EB9520D2-657A-11D5-8861-00C04F48BC53");
inline constexpr RuxUuid kLbLoadBalanceV1 = ruxUuidFromText("3C2D4128-6249-48B0-B665-0D865132D905");
inline constexpr RuxUuid kLbLoadBalanceV2 = ruxUuidFromText("7E1C768E-4FB0-4314-99CF-06F0FB90115F");

// The arguments after the code, as the code reads them (LB_CALL_ADD_LOAD_BALANCER: text is the
// cluster id; SERVER_CHANGED: the message; PING: the local peer's name; HTC_START_SERVER,
// GET_LISTEN_PORT: the instance id, and port; GET_RESPONSE_TIME: the connection id; the redirect
// calls: the cluster id, the resource, the candidate instances).
struct LbRemoteArgs {
  const RuxString* text = nullptr;
  const RuxString* resource = nullptr;
  LbListNode* candidates = nullptr;  // LbConnInst* values
  uint32_t port = 0;
  uint32_t timeoutMs = 0;  // 0: the transport's call time-out (30 s)
};

// What a call answered. Texts of the redirect calls are terminated pool buffers the caller frees
// with lbalgRemoteAnswerFree; loadBalanceId is a runtime string of the call's context.
struct LbRemoteAnswer {
  RuxString* loadBalanceId = nullptr;  // GET_LOAD_BALANCE_ID
  char16_t* serverId = nullptr;
  uint32_t serverIdLength = 0;
  char16_t* host = nullptr;
  uint32_t hostLength = 0;
  int32_t port = 0;  // the redirect calls, GET_LISTEN_PORT
  uint8_t active = 0;  // HTC_START_SERVER
  uint8_t serverUuid[16] = {};
  double responseTime = 0;
  // The data text of the exception a failed call raised (the redirect of AddLoadBalancer: a
  // peer's published name, or empty). Valid only when `raised` is set.
  std::u16string exceptionText;
  uint8_t raised = 0;
};

// Calls the peer: LB_E_RETRY_LAUNCH when it is not connected or has no LoadBalance reference,
// HQ_E_NOT_SUPPORTED for a code its version lacks (or not dispatched), HQ_E_PROCESS_SHUTDOWN and
// HQ_E_LB_NO_RECONNECT_PORTS as they came (logged at DEBUG), LB_E_SERVER_UNAVAILABLE for
// HQ_E_PEER_CALL_FAILED, any other failure as it came (logged with LB_MSG_PEER_SEND_FAILED at
// WARN); HQ_E_NOMEM when an answer cannot be copied. `answer` may be null for codes without
// outputs.
Status lbalgRemoteCall(LbPeer* peer, CallCtx* ctx, uint32_t code, const LbRemoteArgs& args,
                       LbRemoteAnswer* answer);
// Frees the pool texts of an answer (the runtime string is the caller's to free in its context).
void lbalgRemoteAnswerFree(LbProcessor* processor, LbRemoteAnswer* answer);

// The LoadBalance version an interface reference stands for: 0, 1 or 2 (any other, including the
// local in-process reference: 2).
uint32_t lbalgLoadBalanceVersion(RuxInterface* reference);

}  // namespace hq
