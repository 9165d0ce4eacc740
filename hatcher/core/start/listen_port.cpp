// Listen ports of a configuration: one record per port number, whose listener serves every
// protocol opened on the port.
#include "hatcher/core/start/listen_port.h"

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port_table.h"
#include "hatcher/core/start/protocol_bindings.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// The number is set before linking, because the table files the record under it. When linking
// fails nothing hangs on the record yet, so it goes straight back to the pool and not through
// destroy.
ListenPort* newPort(HatcherConfig* config, uint16_t port, StatusSink* sink) {
  auto* record = poolNew<ListenPort>(config->pool);
  if (!record) {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_NOMEM);
    return nullptr;
  }
  record->destroy = shtcListenPortFree;
  record->config = config;
  record->port = port;
  if (shtcListenPortLink(config, record) == HQ_OK) return record;
  config->pool->hqPoolFree(record);
  hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_NOMEM);
  return nullptr;
}

}  // namespace

Status shtcListenPortOpen(HatcherState* state, uint16_t port, const char16_t* service, uint32_t kind,
                          uint8_t options, ListenPort** out, StatusSink* sink) {
  HatcherConfig* config = state->config;
  // The kind indexes record->protocols below, so its range is checked before anything is bound or
  // made.
  if (kind >= HQ_LISTEN_PROTOCOL_COUNT || !config || !state->listener) return HQ_E_INVALID_ARG;
  if (Status status = shtcProtocolBind(state, kind); status != HQ_OK) return status;
  // An Operator port answers Bridge requests too (below): their handler is bound with it.
  if (kind == HQ_PROTO_OPERATOR)
    if (Status status = shtcProtocolBind(state, HQ_PROTO_BRIDGE); status != HQ_OK) return status;

  ListenPort* record = shtcListenPortFind(config, port);
  if (record && record->ownPort) {
    hqSinkPostMsg(sink, HQ_SEV_2, SHTC_E_PORT_IN_USE, uint32_t{port});
    return SHTC_E_PORT_IN_USE;
  }
  // A listener is given its protocols when it is created, so one that lacks this kind is dropped
  // here and made again below with the wider set. For example, a port opened for Bridge and then
  // for Connect Back ends with one listener for both. As listening returns to 0, the port has to
  // be started again.
  if (record && record->listener && !record->protocols[kind]) {
    record->listener->destroy();
    record->listener = nullptr;
    record->listening = 0;
  }
  if (!record && !(record = newPort(config, port, sink))) return HQ_E_NOMEM;
  // The first service name given stays; a later open of the same port does not replace it.
  if (service && !record->service) record->service = service;
  record->protocols[kind] = 1;
  if (kind == HQ_PROTO_OPERATOR) {
    record->protocols[HQ_PROTO_BRIDGE] = 1;  // an Operator port answers Bridge requests too
    if (config->disableTelnet) record->protocols[HQ_PROTO_OPERATOR] = 0;
  }
  if (options & SHTC_PORT_OPTION_OPERATOR) record->operatorOption = 1;
  if (!record->listener) {
    uint32_t systemError = 0;
    record->listener = state->listener->createListener(
        state->hostName, state->hostName ? static_cast<uint32_t>(state->hostNameLength) : 0, port,
        HQ_LISTEN_PROTOCOL_COUNT, record->protocols, shtcListenPortFlags(record), &systemError);
    if (!record->listener) {
      shtcListenFailurePost(sink, port, systemError);
      // This also destroys the server definitions already joined to an existing port. out is not
      // written, so a pointer kept from an earlier open is dead after this status.
      record->destroy(record);
      return SHTC_E_LISTENER_FAILED;
    }
  }
  if (out) *out = record;
  return HQ_OK;
}

Status shtcListenPortFree(ListenPort* port) {
  HatcherConfig* config = port->config;
  // Off the list and the table first, so that a lookup cannot return a port half taken apart; the
  // record itself is freed last because the steps between still read its fields.
  shtcListenPortUnlink(port);
  while (ServerDef* def = port->servers) {
    shtcPortServerRemove(port, def);  // its destroy entry then leaves the port alone
    def->destroy(def);
  }
  shtcPortServerIndexFree(port);
  if (port->portLock) port->portLock->release();
  if (port->listener) port->listener->destroy();
  config->pool->hqPoolFree(port);
  return HQ_OK;
}

uint8_t shtcCbIsPortActive(HatcherCallbacks* block, StatusSink* sink) {
  HatcherConfig* config = block->state->config;
  if (!config || !config->listenPortLock) return 0;
  // Exclusive, because the loop below may start a listener. If the lock cannot be had, the port is
  // reported as not active.
  if (Status status = config->listenPortLock->hqLockAcquire(1, 1); status != HQ_OK) {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
    return 0;
  }
  // The balance port wins when both are set; the Operator port is then not tried, even if the
  // balance port fails to start.
  uint16_t own = config->balancePort ? config->balancePort : config->operatorPort;
  uint8_t active = 0;
  for (ListenPort* port = config->listenPorts; port && !active; port = port->next) {
    if (port->port != own) continue;
    // A start is attempted just when the port is not listening yet, and a failed start leaves
    // active at 0.
    active = port->listening || shtcListenPortStart(port, 0, 1) == HQ_OK;
  }
  config->listenPortLock->hqLockRelease();
  return active;
}

}  // namespace hq
