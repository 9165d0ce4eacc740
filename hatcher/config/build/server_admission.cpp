/*
 * Decides whether one server group becomes, or refreshes, a server definition of this hatcher, and
 * brings it in if so. The group's attributes are gathered into one set of candidates, the gathered
 * facts are checked, and a port is resolved. Queue servers then get a queue, the others a
 * listening port, after which the group is parsed and the result linked. The members carry the
 * state between these steps, so the order in run() matters. A definition that does not fit is
 * logged and skipped, which is kept apart from a failure status that is handed to the caller.
 */
#include "hatcher/config/build/server_admission.h"

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/build/config_text.h"
#include "hatcher/config/build/config_values.h"
#include "hatcher/config/build/known_server_kinds.h"
#include "hatcher/config/build/queue_def.h"
#include "hatcher/config/build/server_def_parse.h"
#include "hatcher/config/build/usage_version.h"
#include "hatcher/config/config_messages.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/option_reference.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/config/port_servers.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/core/start/listen_port_table.h"
#include "hq/hqruxpeb.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// What the reading of the group gathers, each from the first attribute that supplies it.
struct Gathered {
  // Found by run() ahead of the other attributes, not by gather().
  const TypedOption* name = nullptr;
  const TypedOption* classId = nullptr;
  const TypedOption* port = nullptr;
  const TypedOption* service = nullptr;
  const TypedOption* protocol = nullptr;
  const TypedOption* manager = nullptr;
  const TypedOption* queue = nullptr;
  const TypedOption* jmsFactory = nullptr;
  const TypedOption* jmsDestination = nullptr;
  // Borrowed from the local-host test; link() copies it into the definition's pool.
  const char16_t* localHost = nullptr;
  uint64_t localHostLength = 0;
  // Set by the first host value that names this machine. Other host values do not clear it.
  bool local = false;
  bool domainMatched = false;
  // Some logical-name attribute had all its values among the names asked for.
  bool logicalNamed = false;
  // Set as soon as one connection reference is seen, so later references are ignored.
  bool connectionRead = false;
};

// Works on a single group and is used once: the gathered set, the port and the queue start empty
// and are not reset for another run.
class Admission {
 public:
  Admission(HatcherConfig* config, const TypedOptionGroup* group, int32_t nameCount, TypedValue** names,
            ServerDef** inOut, uint8_t update, StatusSink* sink)
      : config_(config), state_(config->hatcher), logger_(config->hatcher->logger), group_(group),
        nameCount_(nameCount), names_(names), inOut_(inOut), update_(update), sink_(sink) {}

  Status run();

 private:
  // A skipped definition is no error while building, so the remaining groups can still be read,
  // but a refresh has to learn that its definition was not applied.
  Status skipped() const { return update_ ? HQ_E_INVALID_ARG : HQ_OK; }
  int serverLength() const { return argLength(firstValue(g_.name)); }
  const char16_t* serverName() const { return argText(firstValue(g_.name)); }
  // Message arguments are fixed in order: server name, then group name, each as length and text.
  // The overload adds an attribute value at the end.
  void logServer(uint32_t level, uint32_t msgId) {
    HQ_LOG_MSG(logger_, level, msgId, serverLength(), serverName(), int(group_->nameLength), groupName());
  }
  void logServer(uint32_t level, uint32_t msgId, const TypedValue* value) {
    HQ_LOG_MSG(logger_, level, msgId, serverLength(), serverName(), int(group_->nameLength), groupName(),
               argLength(value), argText(value));
  }
  const char16_t* groupName() const { return group_->name ? group_->name : u""; }

  bool gather(const TypedOption* option);
  bool gatherOnce(const TypedOption** slot, const TypedOption* option, const char16_t* shownName = nullptr);
  bool takeLogicalNames(const TypedOption* option);
  bool takeDomain(const TypedOption* option);
  bool takeProtocol(const TypedOption* option, bool connection);
  bool takeUsageVersion(const TypedOption* option);
  void takeHost(const TypedOption* option);
  bool readConnection(const TypedOption* option);
  bool checks();
  bool resolvePort(uint16_t* port);
  Status openPort(uint16_t port, bool* skip);
  Status openListenPort(uint16_t port, ServerDef* existing, bool* skip);
  Status makeQueue();
  Status admit();
  void dropUnused();
  Status link(ServerDef* def);

  HatcherConfig* config_;
  HatcherState* state_;
  Logger* logger_;
  const TypedOptionGroup* group_;
  int32_t nameCount_;
  TypedValue** names_;
  // Null during a build that wants no result back. When given, it also makes the port steps take
  // the list lock.
  ServerDef** inOut_;
  uint8_t update_;
  StatusSink* sink_;
  Gathered g_;
  bool sawDomain_ = false;
  // Stays null for queue servers, and when a refreshed definition keeps the port it has.
  ListenPort* port_ = nullptr;       // the port the definition goes on, when it has one
  // Remembered so that dropUnused() removes a port made here and leaves one that existed before.
  ListenPort* openedPort_ = nullptr; // a port this admission made
  QueueDef* queue_ = nullptr;
};

// Fills an empty slot and returns true; for a filled one it logs the value that is kept and
// returns false. With Port 2700 followed by Port 2701, 2700 stays. The shown name replaces the
// attribute's name in the log, for slots whose attribute goes by another name there.
bool Admission::gatherOnce(const TypedOption** slot, const TypedOption* option, const char16_t* shownName) {
  if (!*slot) {
    *slot = option;
    return true;
  }
  const TypedValue* kept = firstValue(*slot);
  const char16_t* name = shownName ? shownName : option->name;
  const uint64_t nameLength = shownName ? textLength(shownName) : option->nameLength;
  shtcLogDuplicate(logger_, name, nameLength, argText(kept), uint64_t(argLength(kept)));
  return false;
}

// Each value has to be one of the names asked for, without regard to case. With names A and B, an
// attribute holding A and C is refused at C. With no names at all, a group that carries this
// attribute is refused.
bool Admission::takeLogicalNames(const TypedOption* option) {
  for (int32_t i = 0; i < option->valueCount; ++i) {
    const TypedValue* value = option->values[i];
    bool served = false;
    for (int32_t n = 0; value && value->text && n < nameCount_ && !served; ++n)
      served = hqStrEqualNoCase16(value->text, value->textLength, names_[n]->text, names_[n]->textLength);
    if (!served) {
      logServer(LOG_WARN, SHTC_MSG_CLUSTERDEF_23A, value);
      return false;
    }
  }
  g_.logicalNamed = true;
  return true;
}

bool Admission::takeDomain(const TypedOption* option) {
  const TypedValue* value = firstValue(option);
  // The first domain attribute has decided already. A further one is logged against the configured
  // domain and is not compared.
  if (sawDomain_) {
    shtcLogDuplicate(logger_, option->name, option->nameLength, config_->authDomain ? config_->authDomain : u"",
                     config_->authDomainLength);
    return true;
  }
  sawDomain_ = true;
  // A group bound to a domain does not fit a hatcher that has none configured.
  if (!config_->authDomain) {
    logServer(LOG_WARN, SHTC_MSG_CLUSTERDEF_235, value);
    return false;
  }
  if (!hqStrEqualNoCase16(argText(value), uint64_t(argLength(value)), config_->authDomain,
                          config_->authDomainLength)) {
    HQ_LOG_MSG(logger_, LOG_WARN, SHTC_MSG_CLUSTERDEF_237, serverLength(), serverName(), int(group_->nameLength),
               groupName(), argLength(value), argText(value), int(config_->authDomainLength), config_->authDomain);
    return false;
  }
  g_.domainMatched = true;
  return true;
}

bool Admission::takeProtocol(const TypedOption* option, bool connection) {
  // A repeated protocol is logged and does not cause a skip; the first one stands.
  if (!gatherOnce(&g_.protocol, option)) return true;
  const TypedValue* value = firstValue(option);
  const uint32_t word = value ? value->subId : 0;
  // Message queuing is accepted from the group's own attribute but not from a referenced
  // connection.
  const bool handedOver = word == SHTC_PROTOCOL_BRIDGE || word == SHTC_PROTOCOL_MULTI_BRIDGE ||
                          word == SHTC_PROTOCOL_LOAD_BALANCE ||
                          (!connection && word == SHTC_PROTOCOL_MESSAGE_QUEUING);
  if (handedOver) return true;
  logServer(LOG_WARN, SHTC_MSG_CLUSTERDEF_24D, value);
  return false;
}

bool Admission::takeUsageVersion(const TypedOption* option) {
  uint32_t number = 0;
  // A version that cannot be read does not refuse the definition; one that is read has to pass the
  // usage check.
  return !readUsageVersion(state_, option, &number) ||
         !usageVersionRefused(state_, SHTC_MSG_CLUSTERDEF_10D, number);
}

void Admission::takeHost(const TypedOption* option) {
  const char16_t* matched = nullptr;
  uint64_t matchedLength = 0;
  // A host that is not local is no refusal here, because another host attribute may still match;
  // checks() decides once everything is gathered. After a match no further host is tested.
  if (g_.local || !shtcIsLocalHost(config_, option, &matched, &matchedLength)) return;
  g_.local = true;
  g_.localHost = matched;
  g_.localHostLength = matchedLength;
}

// The first connection a TCPIPConnectionRefID names, in its own attribute order, until the host
// is local and the protocol known, or until a repeated port, service or protocol.
bool Admission::readConnection(const TypedOption* option) {
  if (g_.connectionRead) return true;
  g_.connectionRead = true;
  const TypedOptionGroup* connection = shtcReferencedGroup(firstValue(option));
  // Since the loop can end early, the order of the entries counts: those after the stopping point
  // are not read. A reference that leads to no group runs no pass and refuses nothing.
  for (int32_t i = 0; connection && i < connection->entryCount && !(g_.local && g_.protocol); ++i) {
    const TypedOption* entry = connection->entries[i];
    switch (entry->id) {
      case SHTC_ATTR_HOST_NAME:
        takeHost(entry);
        break;
      case SHTC_ATTR_PORT:
        if (!gatherOnce(&g_.port, entry)) return true;
        break;
      case SHTC_ATTR_SERVICE:
        if (!gatherOnce(&g_.service, entry)) return true;
        break;
      case SHTC_ATTR_PROTOCOL:
        // The comma expression logs the duplicate, then returns true: reading stops, but the
        // definition stays in.
        if (g_.protocol) return gatherOnce(&g_.protocol, entry), true;
        if (!takeProtocol(entry, true)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

// One attribute of the group; false when the definition is skipped.
bool Admission::gather(const TypedOption* option) {
  // An attribute without a value counts as absent, so the slots filled from the group's own
  // attributes have a first value.
  if (!firstValue(option)) return true;
  switch (option->id) {
    // The result of gatherOnce is dropped on purpose in these cases: a duplicate is worth a log
    // line but not a skip.
    case SHTC_ATTR_CLASS_ID: gatherOnce(&g_.classId, option); return true;
    case SHTC_ATTR_LOGICAL_NAME: return takeLogicalNames(option);
    case SHTC_ATTR_CONNECTION_REF: return readConnection(option);
    case SHTC_ATTR_PORT: gatherOnce(&g_.port, option); return true;
    case SHTC_ATTR_SERVICE: gatherOnce(&g_.service, option); return true;
    case SHTC_ATTR_HOST_NAME:
    case SHTC_ATTR_MACHINE: takeHost(option); return true;
    case SHTC_ATTR_PROTOCOL: return takeProtocol(option, false);
    case SHTC_ATTR_DOMAIN: return takeDomain(option);
    case SHTC_ATTR_Q_MANAGER: gatherOnce(&g_.manager, option, u"Queue Manager"); return true;
    case SHTC_ATTR_Q_NAME: gatherOnce(&g_.queue, option, u"Queue"); return true;
    case SHTC_ATTR_ALLOW_RECONNECT:
      // Only a notice: reconnection is asked for while no port banks are configured. The
      // definition goes on either way.
      if (shtcValueIsTrue(firstValue(option)) && config_->portBankCount == 0)
        HQ_LOG_MSG(logger_, LOG_INFO, SHTC_MSG_CLUSTERDEF_337, int(group_->nameLength), groupName());
      return true;
    case SHTC_ATTR_USAGE_VERSION: return takeUsageVersion(option);
    case SHTC_ATTR_JMS_CONN_FAC: gatherOnce(&g_.jmsFactory, option, u"JMS Connection Factory"); return true;
    case SHTC_ATTR_JMS_DEST: gatherOnce(&g_.jmsDestination, option, u"JMS Destination"); return true;
    default: return true;
  }
}

bool Admission::checks() {
  uint32_t refusal = 0;
  // The first rule that fails is the one reported. Domain and logical names are demanded only if
  // the hatcher has a domain or names were asked for, while a local host and a protocol are
  // required in any case.
  if (config_->authDomain && !g_.domainMatched) refusal = SHTC_MSG_CLUSTERDEF_236;
  else if (nameCount_ && !g_.logicalNamed) refusal = SHTC_MSG_CLUSTERDEF_23B;
  else if (!g_.local) refusal = SHTC_MSG_CLUSTERDEF_238;
  else if (!g_.protocol) refusal = SHTC_MSG_CLUSTERDEF_241;
  if (refusal) logServer(LOG_WARN, refusal);
  return refusal == 0;
}

// Valid only after checks() has passed, since it reads the protocol's first value without a null
// test.
bool isQueueServer(const Gathered& g) { return firstValue(g.protocol)->subId == SHTC_PROTOCOL_MESSAGE_QUEUING; }

// Adapts shtcServicePort to the lookup signature of the class table; the context must be the
// HatcherState.
uint32_t lookupService(void* context, const char16_t* service, uint32_t length, uint16_t* port) {
  return shtcServicePort(static_cast<HatcherState*>(context), service, length, port);
}

// Step 5: the port clients reach the server on; false when the definition is skipped.
bool Admission::resolvePort(uint16_t* port) {
  // Sources in order: the port number, the service name, and the class default if neither is
  // given. When number and service are both present they have to agree.
  const TypedValue* portValue = firstValue(g_.port);
  const TypedValue* service = firstValue(g_.service);
  if (portValue && !shtcPortFromValue(portValue, port)) {
    HQ_LOG_MSG(logger_, LOG_WARN, HQ_E_OUT_OF_RANGE);
    HQ_LOG_MSG(logger_, LOG_WARN, SHTC_MSG_CONFBUILD_106, serverLength(), serverName());
    return false;
  }
  if (service) {
    uint16_t resolved = 0;
    if (Status status = shtcServicePort(state_, argText(service), uint64_t(argLength(service)), &resolved)) {
      HQ_LOG_MSG(logger_, LOG_INFO, status);
      HQ_LOG_MSG(logger_, LOG_INFO, SHTC_MSG_CLUSTERDEF_244, serverLength(), serverName(), argLength(service),
                 argText(service), int(g_.service->nameLength), g_.service->name);
      return false;
    }
    // Port 2701 with a service that resolves to 2702 is contradictory, and the definition is
    // skipped rather than one of the two chosen.
    if (portValue && resolved != *port) {
      HQ_LOG_MSG(logger_, LOG_INFO, SHTC_MSG_CLUSTERDEF_243, argLength(service), argText(service),
                 int(g_.service->nameLength), g_.service->name, argLength(portValue), argText(portValue),
                 int(g_.port->nameLength), g_.port->name);
      return false;
    }
    *port = resolved;
    return true;
  }
  if (portValue) return true;
  *port = 0;
  // A queue server polls its queue and listens on no port, so it goes on with 0 and must leave
  // before the class default is looked up.
  if (isQueueServer(g_)) return true;
  const TypedValue* classId = firstValue(g_.classId);
  // Stands in for a missing class, so that the table decides whether a server without one has a
  // default port.
  const char16_t* nullClass = u"00000000-0000-0000-0000-000000000000";
  *port = classId && classId->text
              ? shtcKnownServerDefaultPort(classId->text, classId->textLength, lookupService, state_)
              : shtcKnownServerDefaultPort(nullClass, textLength(nullClass), lookupService, state_);
  // 0 means the class is not in the table, which leaves no port to use.
  if (*port == 0) {
    logServer(LOG_WARN, SHTC_MSG_CLUSTERDEF_23F);
    return false;
  }
  // Logged as a warning even though the definition goes on, because the port was assumed and not
  // configured.
  HQ_LOG_MSG(logger_, LOG_WARN, SHTC_MSG_CLUSTERDEF_23E, serverLength(), serverName(), int(group_->nameLength),
             groupName(), uint32_t(*port));
  return true;
}

// Step 7: the Bridge port. A refresh changes the port lists of a serving configuration, so it
// holds the list lock; the build works on a configuration nobody else sees yet.
Status Admission::openPort(uint16_t port, bool* skip) {
  HostLock* lock = inOut_ ? config_->listenPortLock : nullptr;
  if (lock) {
    if (Status status = lock->hqLockAcquire(1, 1)) return status;
  }
  ServerDef* existing = update_ ? *inOut_ : nullptr;
  Status status = HQ_OK;
  // A refreshed definition that already sits on this port needs no opening, and port_ stays null.
  // Otherwise it leaves the old port before the new one is opened.
  if (!existing || !existing->listenPort || existing->listenPort->port != port) {
    if (existing && existing->listenPort) {
      ListenPort* old = existing->listenPort;
      shtcPortServerRemove(old, existing);
      if (!old->servers) old->destroy(old);
      // Notes the move in the change flags, which run() cleared at the start of this refresh.
      existing->changes |= SHTC_SD_CHANGED_PORT;
    }
    status = openListenPort(port, existing, skip);
  }
  // Once the lock is held, the status is kept in a variable and not returned early, so that each
  // path comes through this release.
  if (lock) lock->hqLockRelease();
  return status;
}

Status Admission::openListenPort(uint16_t port, ServerDef* existing, bool* skip) {
  // Has to be asked before the open call, after which the port would be found in either case.
  const bool existed = shtcListenPortFind(config_, port) != nullptr;
  // The port keeps the service name for as long as it lives; the group's text goes with the load.
  const TypedValue* serviceValue = firstValue(g_.service);
  char16_t* service = serviceValue ? shtcValueTextCopy(config_->pool, serviceValue) : nullptr;
  if (serviceValue && !service) return HQ_E_NOMEM;
  ListenPort* listenPort = nullptr;
  Status status = shtcListenPortOpen(state_, port, service, HQ_PROTO_BRIDGE, 0, &listenPort, sink_);
  // The port owns the copy only if it holds this very pointer. An open that failed, or a port that
  // kept another service text, leaves the copy to be released here. The status is tested first
  // because listenPort may be null after a failure.
  if (service && (status || listenPort->service != service)) poolRelease(config_->pool, service);
  if (status) {
    HQ_LOG_MSG(logger_, LOG_WARN, SHTC_MSG_CONFBUILD_106, serverLength(), serverName());
    // A port in use costs just this one definition; other failures end the admission with their
    // status.
    if (status != SHTC_E_PORT_IN_USE) return status;
    *skip = true;
    return HQ_OK;
  }
  // Recorded before the name test below, so that a skip there still lets dropUnused() remove the
  // new port.
  if (!existed) openedPort_ = listenPort;
  const TypedValue* name = firstValue(g_.name);
  // Both the group's name and the server's name must be free on this port. The definition being
  // refreshed is passed along so that it does not clash with itself.
  if (shtcPortLaunchableServer(listenPort, groupName(), group_->nameLength, existing) ||
      shtcPortLaunchableServer(listenPort, argText(name), uint64_t(argLength(name)), existing)) {
    HQ_LOG_MSG(logger_, LOG_INFO, SHTC_MSG_CLUSTERDEF_207, serverLength(), serverName(), uint32_t(port));
    *skip = true;
    return HQ_OK;
  }
  port_ = listenPort;
  return HQ_OK;
}

// Step 6: the queue a new queue server polls: the JMS destination before the queue name, the JMS
// connection factory before the queue manager.
Status Admission::makeQueue() {
  const TypedOption* queue = g_.jmsDestination ? g_.jmsDestination : g_.queue;
  const TypedOption* manager = g_.jmsFactory ? g_.jmsFactory : g_.manager;
  if (!queue) {
    // Returns HQ_OK with queue_ still null; run() takes that as a skip.
    logServer(LOG_WARN, SHTC_MSG_CLUSTERDEF_23D);
    return HQ_OK;
  }
  return shtcQueueDefCreate(state_, 0, manager, queue, &queue_, sink_);
}

// What this admission made for a definition the parse then refused goes again: a listening port
// with nothing to serve, or a queue (with its polling cluster) that no server polls. A port that
// carries another protocol, or is one of the hatcher's own, stays.
void Admission::dropUnused() {
  if (openedPort_ && !openedPort_->servers && !openedPort_->ownPort) {
    bool otherProtocol = false;
    // Looks for a protocol other than Bridge on the port, as such a port is still needed without
    // servers.
    for (uint32_t kind = 0; kind < HQ_LISTEN_PROTOCOL_COUNT; ++kind)
      otherProtocol = otherProtocol || (kind != HQ_PROTO_BRIDGE && openedPort_->protocols[kind]);
    HostLock* lock = inOut_ ? config_->listenPortLock : nullptr;
    // If the lock cannot be had, the port is left in place, since the lists must not change
    // without it.
    if (!otherProtocol && (!lock || lock->hqLockAcquire(1, 1) == HQ_OK)) {
      openedPort_->destroy(openedPort_);
      if (lock) lock->hqLockRelease();
    }
  }
  openedPort_ = nullptr;
  if (queue_ && !queue_->servers) {
    // shtcQueueDefFree does not touch the cluster, so it is removed from the configuration and
    // destroyed here, while the queue can still name it.
    if (LogicalServerDef* cluster = queue_->cluster) {
      shtcConfigRemoveLogicalServer(config_, cluster);
      cluster->destroy(cluster);
    }
    queue_->destroy(queue_);
  }
  queue_ = nullptr;
}

// Step 9: the parsed server joins its queue (and the queue's polling cluster) and keeps the host
// value that named this machine.
Status Admission::link(ServerDef* def) {
  if (queue_) {
    // Appends at the tail, so servers stay in the order in which they were admitted.
    ServerDef** tail = &queue_->servers;
    while (*tail) tail = &(*tail)->next;
    *tail = def;
    def->next = nullptr;
    def->queue = queue_;
    if (LogicalServerDef* cluster = queue_->cluster) {
      // A logical server the parse has already assigned is kept, yet the definition is entered in
      // the polling cluster's list as well.
      if (!def->logicalServer) def->logicalServer = cluster;
      if (!poolArrayGrow(config_->pool, cluster->servers, uint64_t(cluster->serverCount), 1)) return HQ_E_NOMEM;
      cluster->servers[cluster->serverCount++] = def;
    }
  }
  if (g_.localHost) {
    // Copied before the old name is released, so running out of memory leaves the definition with
    // the name it had.
    char16_t* host = poolTextCopy(def->pool, g_.localHost, g_.localHostLength);
    if (!host) return HQ_E_NOMEM;
    poolRelease(def->pool, def->hostName);
    def->hostName = host;
    def->hostNameLength = g_.localHostLength;
  }
  // Handed out last, once every step above has succeeded.
  if (inOut_) *inOut_ = def;
  return HQ_OK;
}

Status Admission::admit() {
  ServerDef* def = update_ ? *inOut_ : nullptr;
  Status status =
      shtcServerDefParse(config_, port_, group_, g_.name, SHTC_NO_LOCALE_INDEX, &def, update_, 0, sink_);
  // The parse may succeed and still give no definition. Then the port or queue made for it is
  // dropped, and the success status tells the caller to carry on.
  if (status || !def) {
    dropUnused();
    return status;
  }
  return link(def);
}

Status Admission::run() {
  ServerDef* existing = update_ && inOut_ ? *inOut_ : nullptr;
  if (existing) {
    // Change flags and slot marks describe a single refresh, so those of the previous one are
    // cleared before anything new is recorded.
    existing->changes = 0;
    for (int32_t i = 0; i < existing->portSlotCount; ++i) existing->portSlots[i].flags &= ~SHTC_SLOT_MARK;
  }
  // The name is looked for first because the messages logged while gathering include it, wherever
  // it stands in the group. A name attribute without a value is passed over.
  for (int32_t i = 0; i < group_->entryCount && !g_.name; ++i)
    if (group_->entries[i]->id == SHTC_ATTR_NAME && firstValue(group_->entries[i])) g_.name = group_->entries[i];
  if (!g_.name) {
    HQ_LOG_MSG(logger_, LOG_WARN, SHTC_MSG_CLUSTERDEF_24C, int(group_->nameLength), groupName());
    return HQ_OK;
  }
  for (int32_t i = 0; i < group_->entryCount; ++i)
    if (!gather(group_->entries[i])) return skipped();
  uint16_t port = 0;
  // The order is required: resolvePort() reads the protocol that checks() has made sure of.
  if (!checks() || !resolvePort(&port)) return skipped();
  if (isQueueServer(g_)) {
    // A refresh makes no new queue: the definition stays on the one it joined when it was built.
    if (!update_) {
      if (Status status = makeQueue()) return status;
      if (!queue_) return HQ_OK;
    }
    return admit();
  }
  bool skip = false;
  if (Status status = openPort(port, &skip)) return status;
  if (skip) {
    // The port may have been opened just before the name clash was found, so it has to go before
    // the definition is skipped.
    dropUnused();
    return skipped();
  }
  return admit();
}

}  // namespace

// With update set, inOut must point to the definition being refreshed, because the port step and
// the parse read it from there. Without update it may be null, and otherwise receives the new
// definition.
Status shtcServerDefAdmit(HatcherConfig* config, const TypedOptionGroup* group, int32_t nameCount,
                          TypedValue** names, ServerDef** inOut, uint8_t update, StatusSink* sink) {
  return Admission(config, group, nameCount, names, inOut, update, sink).run();
}

}  // namespace hq
