// A LoadBalance call across the remote-call connection: the code's arguments become the method's
// parameters in declaration order, and its outputs come back into the answer. The candidates of
// the redirect calls travel as their ids (an empty list is an empty array, and the method is
// still called).
#include <string>
#include <vector>

#include "balancer/algsupport/remote_calls/lb_remote_call_methods.h"
#include "balancer/algsupport/remote_calls/lb_remote_call_paths.h"
#include "balancer/model/records/lb_construction.h"

namespace hq {
namespace {

// The base of each parameter. Used alone with an _OUT kind, it is an empty slot for the call to
// fill.
RuxRemoteValue input(uint32_t kind) {
  RuxRemoteValue value;
  value.kind = kind;
  return value;
}

// A null string is sent as null through nullText, so it stays distinct from an empty one.
RuxRemoteValue text(const RuxString* string) {
  RuxRemoteValue value = input(RUX_ARG_STRING);
  if (string)
    value.text.assign(string->text(), string->units());
  else
    value.nullText = true;
  return value;
}

// The ids are copied into the value in list order. An instance without an id still takes a place,
// as an empty string, so the array has one element for each node.
RuxRemoteValue candidates(const LbListNode* first) {
  RuxRemoteValue value = input(RUX_ARG_ARRAY);
  for (const LbListNode* node = first; node; node = node->next) {
    const RuxString* id = static_cast<const LbConnInst*>(node->value)->id;
    value.strings.emplace_back(id ? std::u16string(id->text(), id->units()) : std::u16string());
  }
  return value;
}

// Names an interface by its iid alone; no object pointer is set here.
RuxRemoteValue reference(const RuxUuid& iid) {
  RuxRemoteValue value = input(RUX_ARG_INTERFACE);
  value.iid = iid;
  return value;
}

// The parameters of the method at index for code.
std::vector<RuxRemoteValue> parameters(uint16_t index, uint32_t code, const LbRemoteArgs& args) {
  // The positions matter twice: they must match the method's declaration, and readAnswer picks the
  // outputs out of the same vector by fixed index. A parameter added or moved here needs the
  // matching index changed there.
  switch (code) {
    case LB_CALL_ADD_LOAD_BALANCER:
      // Version 0 knows only its own interface; the others take this side's newest, which the
      // peer upgrades itself to.
      if (index == LB_METHOD_ADD_LOAD_BALANCER_V0) return {reference(kLbLoadBalanceV0)};
      return {text(args.text), reference(kLbLoadBalanceV2)};
    case LB_CALL_SERVER_CHANGED:
    case LB_CALL_PING:
      return {text(args.text)};
    case LB_CALL_GET_LOAD_BALANCE_ID:
      return {input(RUX_ARG_STRING_OUT)};
    case LB_CALL_HTC_START_SERVER: {
      RuxRemoteValue port = input(RUX_ARG_I32);
      // The method takes a signed 32-bit port, while the arguments hold it unsigned.
      port.i32 = static_cast<int32_t>(args.port);
      return {text(args.text), port, input(RUX_ARG_BOOL_OUT), input(RUX_ARG_UUID_OUT)};
    }
    case LB_CALL_GET_RESPONSE_TIME:
      return {text(args.text), input(RUX_ARG_DOUBLE_OUT)};
    case LB_CALL_GET_LISTEN_PORT:
      return {text(args.text), input(RUX_ARG_I32_OUT)};
    case LB_CALL_GET_REDIRECT_INSTANCE:
      return {text(args.text), candidates(args.candidates), input(RUX_ARG_STRING_OUT),
              input(RUX_ARG_STRING_OUT), input(RUX_ARG_I32_OUT)};
    case LB_CALL_GET_REDIRECT_INSTANCE_BY_RESOURCE:
      return {text(args.text), text(args.resource), candidates(args.candidates),
              input(RUX_ARG_STRING_OUT), input(RUX_ARG_STRING_OUT), input(RUX_ARG_I32_OUT)};
    default:
      return {};
  }
}

// outputs points at the first of three consecutive output values: server id, host, port. The texts
// are copied into the processor's pool because the values vector ends with the call. If a copy
// fails, whatever was already copied is freed and the port is not set.
Status redirectAnswer(LbProcessor* processor, const RuxRemoteValue* outputs, LbRemoteAnswer* answer) {
  const RuxRemoteValue& serverId = outputs[0];
  const RuxRemoteValue& host = outputs[1];
  Status status = lbalgRemoteAnswerText(processor, serverId.text.data(), serverId.text.size(),
                                        &answer->serverId, &answer->serverIdLength);
  if (status == HQ_OK)
    status = lbalgRemoteAnswerText(processor, host.text.data(), host.text.size(), &answer->host,
                                   &answer->hostLength);
  if (status != HQ_OK) {
    lbalgRemoteAnswerFree(processor, answer);
    return status;
  }
  answer->port = outputs[2].i32;
  return HQ_OK;
}

// The outputs of a call that answered HQ_OK.
Status readAnswer(LbProcessor* processor, CallCtx* ctx, uint32_t code,
                  const std::vector<RuxRemoteValue>& values, LbRemoteAnswer* answer) {
  // Each index is the output's place in the list parameters built. For the start call, 0 and 1 are
  // the instance id and port sent, so the active flag is 2 and the uuid 3.
  switch (code) {
    case LB_CALL_GET_LOAD_BALANCE_ID: {
      const RuxRemoteValue& id = values[0];
      // A null id from the peer is a success that leaves answer->loadBalanceId as the caller had
      // it.
      if (id.nullText) return HQ_OK;
      return lbRuxStringCopy(ctx, id.text.data(), id.text.size(), &answer->loadBalanceId);
    }
    case LB_CALL_HTC_START_SERVER:
      answer->active = values[2].flag ? 1 : 0;
      std::copy(std::begin(values[3].uuid.bytes), std::end(values[3].uuid.bytes), answer->serverUuid);
      return HQ_OK;
    case LB_CALL_GET_RESPONSE_TIME:
      answer->responseTime = values[1].real;
      return HQ_OK;
    case LB_CALL_GET_LISTEN_PORT:
      answer->port = values[1].i32;
      return HQ_OK;
    case LB_CALL_GET_REDIRECT_INSTANCE:
      // The outputs follow the text and the candidates, so they start at 2; the by-resource form
      // has the resource as well, so they start at 3.
      return redirectAnswer(processor, &values[2], answer);
    case LB_CALL_GET_REDIRECT_INSTANCE_BY_RESOURCE:
      return redirectAnswer(processor, &values[3], answer);
    default:
      return HQ_OK;
  }
}

}  // namespace

// One vector carries the parameters out and the outputs back: the call fills the output slots in
// place, and readAnswer then reads them. Outputs are read only after HQ_OK and only if the caller
// wants them, so on failure the answer is untouched by the outputs.
Status lbalgRemoteCallWire(LbPeer* peer, RuxRemoteInterface* remote, CallCtx* ctx, uint16_t index,
                           uint32_t code, const LbRemoteArgs& args, LbRemoteAnswer* answer,
                           RuxRemoteFault* fault) {
  std::vector<RuxRemoteValue> values = parameters(index, code, args);
  // The rewrite works on the copy in values[0], so the caller's message stays in its own form and
  // can still go to other peers. A ConnID of "ep_!3", for example, leaves here as "ep". A message
  // that has no such form returns before the connection is used.
  if (code == LB_CALL_SERVER_CHANGED && peer->remoteVersion == 0) {
    if (Status status = lbalgVersionZeroForm(&values[0].text); status != HQ_OK) return status;
  }
  Status status = remote->call(ctx, index, values.data(), static_cast<uint32_t>(values.size()),
                               args.timeoutMs, fault);
  if (status != HQ_OK || !answer) return status;
  return readAnswer(peer->processor, ctx, code, values, answer);
}

}  // namespace hq
