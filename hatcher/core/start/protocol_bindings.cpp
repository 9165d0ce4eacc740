/*
 * Fills in and registers one handler binding per protocol kind, the first time that kind is asked
 * for. The bindings are members of the state, so the pointers given to the listener service are
 * good only while the state lives.
 */
#include "hatcher/core/start/protocol_bindings.h"

#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

struct ProtocolRow {
  // A pointer to member, so that one row serves whichever state is being bound.
  ProtocolBinding HatcherState::*binding;
  ProtocolHandler handler;
  const char16_t* displayName;
};

ProtocolRow rowOfKind(uint32_t kind) {
  switch (kind) {
    case HQ_PROTO_BRIDGE:
      return {&HatcherState::bridgeBinding, shtcBridgeAccept, u"Bridge"};
    case HQ_PROTO_CONNECT_BACK:
      return {&HatcherState::callbackBinding, shtcCallbackAccept, u"Connect Back"};
    case HQ_PROTO_OPERATOR:
      return {&HatcherState::operatorBinding, shtcOperatorAccept, u"Operator"};
    default:
      return {&HatcherState::uuidBinding, shtcUuidAccept, u"UUID"};
  }
}

}  // namespace

Status shtcProtocolBind(HatcherState* state, uint32_t kind) {
  // kind is used as an index unchecked; shtcListenPortOpen tests its range before calling.
  if (state->bindingOfKind[kind]) return HQ_OK;
  ProtocolRow row = rowOfKind(kind);
  ProtocolBinding* binding = &(state->*row.binding);
  binding->handler = row.handler;
  binding->context = state;
  state->bindingOfKind[kind] = binding;
  HQ_LOG_MSG(state->logger, LOG_TRACE, SHTC_MSG_LISTEN_PROTOCOL, row.displayName);
  return state->listener->registerHandler(kind, binding);
}

}  // namespace hq
