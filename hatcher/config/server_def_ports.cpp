// Reading a server definition's connections into its encryption settings and port slots.
#include "hatcher/config/server_def_ports.h"

#include "hatcher/config/build/config_text.h"
#include "hatcher/config/config_messages.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/option_reference.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "hq/socket_service.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// The first occurrence of each attribute a connection is read for.
struct Connection {
  const TypedOption* port = nullptr;
  const TypedOption* service = nullptr;
  const TypedOption* protocol = nullptr;
  const TypedOption* algorithms = nullptr;
  const TypedOption* level = nullptr;
  const TypedOption* domain = nullptr;

  // Gives the field for an attribute, or null for an attribute that no connection is read for;
  // scan uses the address both to test for an earlier occurrence and to store the first.
  const TypedOption** slotFor(uint32_t id) {
    switch (id) {
      case SHTC_ATTR_PORT: return &port;
      case SHTC_ATTR_SERVICE: return &service;
      case SHTC_ATTR_PROTOCOL: return &protocol;
      case SHTC_ATTR_ALGORITHMS: return &algorithms;
      case SHTC_ATTR_ENCRYPTION_LEVEL: return &level;
      case SHTC_ATTR_DOMAIN: return &domain;
      default: return nullptr;
    }
  }
  // Lets scan stop early. Entries after the sixth attribute found are not looked at, so duplicates
  // among them are not reported.
  bool complete() const { return port && service && protocol && algorithms && level && domain; }
};

Connection scan(const TypedOptionGroup* group, Logger* logger) {
  Connection found;
  for (int32_t i = 0; i < group->entryCount && !found.complete(); ++i) {
    const TypedOption* option = group->entries[i];
    const TypedOption** slot = option ? found.slotFor(option->id) : nullptr;
    if (!slot) continue;
    if (*slot) {
      shtcLogDuplicate(logger, option->name, option->nameLength, option->name, option->nameLength);
      continue;
    }
    *slot = option;
  }
  return found;
}

// One call's arguments, handed through all connections of the definition. A refusal travels
// through ok, a failure through the returned status, and callers have to check both.
struct Context {
  HatcherConfig* config;
  HatcherState* state;
  ServerDef* def;
  uint8_t update;
  uint8_t noListen;
  uint8_t* ok;
  StatusSink* sink;
  Logger* logger;
};

// Writes straight into the definition, so with several Bridge connections a later domain or level
// replaces an earlier one. Attributes that the connection lacks leave the stored values alone.
Status readBridge(Context& c, const Connection& connection) {
  MemPool* pool = c.def->pool;
  const TypedValue* domain = firstValue(connection.domain);
  if (domain && domain->text) {
    bool same = c.update && c.def->authDomain &&
                hqStrEqualNoCase16(c.def->authDomain, c.def->authDomainLength, domain->text,
                                   domain->textLength);
    if (!same) {
      // Copied before the old domain is released, so that a failure keeps the old one.
      char16_t* copy = poolTextCopy(pool, domain->text, domain->textLength);
      if (!copy) return HQ_E_NOMEM;
      poolRelease(pool, c.def->authDomain);
      c.def->authDomain = copy;
      c.def->authDomainLength = domain->textLength;
    }
  }
  if (connection.algorithms) {
    EncryptionSettings& encryption = c.def->encryption;
    // An update builds the list anew; without this, algorithms no longer named would stay in it.
    if (c.update) shtcAlgorithmsRelease(pool, &encryption);
    for (int32_t i = 0; i < connection.algorithms->valueCount; ++i) {
      const TypedValue* name = connection.algorithms->values[i];
      if (!name || !name->text) continue;
      uint32_t length = uint32_t(name->textLength);
      // A result of 0 or more is the place of an algorithm already listed. The names A, B, A
      // therefore give two entries.
      if (shtcAlgorithmFind(encryption, name->text, length) >= 0) continue;
      if (shtcAlgorithmAppend(pool, &encryption, name->text, length) != HQ_OK) {
        hqSinkPostMsg(c.sink, HQ_SEV_ERROR, HQ_E_NOMEM);
        return HQ_E_NOMEM;
      }
    }
  }
  if (const TypedValue* level = firstValue(connection.level)) c.def->encryption.requiredLevel = level->subId;
  return HQ_OK;
}

// The port of a MultiBridge connection: 0 with *found false when it names none; a refusal sets
// *c.ok to 0.
uint16_t slotPort(Context& c, const Connection& connection, bool* found) {
  *found = false;
  // The port may come from a number, a service name or both, and with both they must agree: 5000
  // with a service that resolves to 5000 gives 5000, while 5000 with one that resolves to 5001
  // refuses the definition.
  const TypedValue* portValue = firstValue(connection.port);
  const TypedValue* serviceValue = firstValue(connection.service);
  int64_t port = portValue ? portValue->value.i32 : 0;
  // Compared in 64 bits before the cut: 70000, for instance, would turn into 4464. A port value of
  // 0 is refused too, which is different from having no port value at all.
  if (portValue && (port < 1 || port > 65535)) {
    // A number the port field cannot hold would become another port when cut to 16 bits.
    HQ_LOG_MSG(c.logger, LOG_INFO, HQ_E_OUT_OF_RANGE);
    *c.ok = 0;
    return 0;
  }
  if (serviceValue) {
    uint16_t resolved = 0;
    // A runtime without the socket service cannot resolve names, and takes the same way to refusal
    // as a name that fails to resolve.
    Status status = c.state->sockets ? c.state->sockets->servicePort(serviceValue->text,
                                                                     uint32_t(serviceValue->textLength),
                                                                     &resolved, 0)
                                     : HQ_E_NOT_SUPPORTED;
    if (status != HQ_OK) {
      HQ_LOG_MSG(c.logger, LOG_INFO, status);
      HQ_LOG_MSG(c.logger, LOG_INFO, SHTC_MSG_CLUSTERDEF_244, int(c.def->idLength), c.def->id,
                 int(serviceValue->textLength), serviceValue->text ? serviceValue->text : u"",
                 int(connection.service->nameLength), connection.service->name);
      *c.ok = 0;
      return 0;
    }
    if (portValue && resolved != port) {
      HQ_LOG_MSG(c.logger, LOG_INFO, SHTC_MSG_CLUSTERDEF_243, int(c.def->idLength), c.def->id,
                 int(connection.service->nameLength), connection.service->name,
                 int(portValue->textLength), portValue->text ? portValue->text : u"",
                 int(connection.port->nameLength), connection.port->name);
      *c.ok = 0;
      return 0;
    }
    port = resolved;
  }
  *found = portValue || serviceValue;
  // The cast loses nothing: a number was checked against 65535 above, and a resolved port has 16
  // bits already.
  return uint16_t(port);
}

// Leaves out the slot given as except, so that a slot just added does not find itself; with null,
// all slots are considered.
ServerPortSlot* findSlot(ServerDef* def, uint16_t port, const ServerPortSlot* except) {
  for (int32_t i = 0; i < def->portSlotCount; ++i)
    if (def->portSlots[i].port == port && &def->portSlots[i] != except) return &def->portSlots[i];
  return nullptr;
}

// The port belongs to this configuration's own port: the message that says whose.
void postOwnPort(Context& c, const ListenPort* owner, uint16_t port) {
  uint32_t number = port;
  // The first protocol that matches, in this order, picks the message, so a port that serves both
  // operator and Bridge is reported as the operator's. In the Bridge case two messages can follow
  // each other, one for the first server and one for the operator option.
  if (owner->protocols[HQ_PROTO_OPERATOR]) {
    hqSinkPostMsg(c.sink, HQ_SEV_3, SHTC_E_PORT_IN_USE, number);
  } else if (owner->protocols[HQ_PROTO_CONNECT_BACK]) {
    hqSinkPostMsg(c.sink, HQ_SEV_3, SHTC_MSG_PORTS_212, number);
  } else if (owner->protocols[HQ_PROTO_UUID]) {
    hqSinkPostMsg(c.sink, HQ_SEV_3, SHTC_MSG_PORTS_213, number);
  } else if (owner->protocols[HQ_PROTO_BRIDGE]) {
    if (const ServerDef* first = owner->servers)
      hqSinkPostMsg(c.sink, HQ_SEV_3, SHTC_MSG_PORTS_20F, number, int(first->idLength), first->id);
    if (owner->operatorOption) hqSinkPostMsg(c.sink, HQ_SEV_3, SHTC_E_PORT_IN_USE, number);
  } else {
    hqSinkPostMsg(c.sink, HQ_SEV_3, SHTC_E_PORT_IN_USE, number);
  }
}

// The address is in use: refuse the definition when this configuration holds the port, keep the
// slot without listener when something outside does.
void findPortOwner(Context& c, const ServerPortSlot* slot) {
  // Expects *c.ok to be 1 on entry, as the last line takes an unchanged 1 to mean that nobody in
  // this configuration holds the port. A listen port with this number ends the search at once;
  // otherwise the slots of the servers on each listen port are searched.
  for (const ListenPort* listenPort = c.config->listenPorts; listenPort; listenPort = listenPort->next) {
    if (listenPort->port == slot->port) {
      postOwnPort(c, listenPort, slot->port);
      *c.ok = 0;
      return;
    }
    for (ServerDef* other = listenPort->servers; other; other = other->next) {
      // The new slot is in its own definition's list already and has to be left out. The loop does
      // not stop at a match, so each definition that holds the port gets its message.
      if (!findSlot(other, slot->port, slot)) continue;
      hqSinkPostMsg(c.sink, HQ_SEV_3, SHTC_MSG_PORTS_210, uint32_t(slot->port), int(other->idLength), other->id);
      *c.ok = 0;
    }
  }
  if (*c.ok) HQ_LOG_MSG(c.logger, LOG_WARN, SHTC_MSG_PORTS_211, uint32_t(slot->port));
}

Status readMultiBridge(Context& c, const Connection& connection) {
  bool found = false;
  uint16_t port = slotPort(c, connection, &found);
  // A refusal and a connection that names no port both end here with HQ_OK; the caller tells them
  // apart by *ok.
  if (!*c.ok || !found) return HQ_OK;
  if (c.update) {
    if (ServerPortSlot* known = findSlot(c.def, port, nullptr)) {
      // The port has a slot from an earlier reading: it keeps its lock and listener and is just
      // marked as named again.
      known->flags |= SHTC_SLOT_MARK;
      return HQ_OK;
    }
  }
  if (!poolArrayGrow(c.def->pool, c.def->portSlots, uint64_t(c.def->portSlotCount), 1)) {
    hqSinkPostMsg(c.sink, HQ_SEV_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  // The address is taken after the growth, which may replace the array. From here on the slot is
  // counted, so it stays in the definition even when its lock or listener cannot be made.
  ServerPortSlot* slot = &c.def->portSlots[c.def->portSlotCount++];
  slot->port = port;
  slot->flags |= SHTC_SLOT_MARK;
  LockAttrs attrs;
  slot->lock = c.state->kernel->hqLockCreate(&attrs, c.sink, nullptr);
  if (!slot->lock) return HQ_E_NOMEM;
  // The slot then has its lock and mark but no listener, and the port is not tried.
  if (c.noListen) return HQ_OK;
  const uint8_t bridgeOnly[HQ_LISTEN_PROTOCOL_COUNT] = {0, 1, 0, 0, 0, 0};
  uint32_t systemError = 0;
  slot->listener = c.state->listener
                       ? c.state->listener->createListener(c.state->hostName, uint32_t(c.state->hostNameLength),
                                                           port, HQ_LISTEN_PROTOCOL_COUNT, bridgeOnly, 0,
                                                           &systemError)
                       : nullptr;
  if (slot->listener) return HQ_OK;
  // Only an address in use is looked into further, because there the answer depends on who holds
  // it; other errors end the reading with SHTC_E_LISTENER_FAILED.
  if (systemError != HQ_SYSERR_ADDRESS_IN_USE) {
    shtcListenFailurePost(c.sink, port, systemError);
    return SHTC_E_LISTENER_FAILED;
  }
  findPortOwner(c, slot);
  return HQ_OK;
}

}  // namespace

Status shtcServerDefPorts(HatcherConfig* config, ServerDef* def, const TypedOption* refOption,
                          uint8_t update, uint8_t noListen, uint8_t* ok, StatusSink* sink) {
  HatcherState* state = config->hatcher;
  Context c{config, state, def, update, noListen, ok, sink, state->logger};
  // A null refOption means no connections and leaves the definition as it is. References that lead
  // to no object, connections without a protocol and protocols other than the two below are passed
  // over without a message.
  for (int32_t i = 0; refOption && i < refOption->valueCount; ++i) {
    const TypedOptionGroup* group = shtcReferencedGroup(refOption->values[i]);
    if (!group) continue;
    Connection connection = scan(group, c.logger);
    const TypedValue* protocol = firstValue(connection.protocol);
    if (!protocol) continue;
    Status status = HQ_OK;
    if (protocol->subId == SHTC_PROTOCOL_BRIDGE) status = readBridge(c, connection);
    if (protocol->subId == SHTC_PROTOCOL_MULTI_BRIDGE) status = readMultiBridge(c, connection);
    // The first failure or refusal ends the reading. What earlier connections stored stays in the
    // definition.
    if (status != HQ_OK || !*ok) return status;
  }
  return HQ_OK;
}

}  // namespace hq
