// Server Hatcher definitions of the model (LbHost): found or made by the servers that name them,
// shared by every cluster, and gone with the last server that leaves them.
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/loading/lb_keyword_ids.h"
#include "balancer/processor/lifecycle/lb_teardown.h"
#include "runtime/frame/log.h"
#include "runtime/options/typed_option_set.h"
#include "runtime/rux/session_bind.h"

namespace hq {

namespace {

// Shares LbHost records among the servers that name the same hatcher id and drops a host when its
// last server leaves. lbHostCreate looks the id up in processor->hosts, fills a new host from the
// metadata if none matches, then adds the server. lbHostRemoveServer undoes this through leaveHost
// and calls lbHostDestroy once servers and gridServers are both empty. The two lists thus act as
// the host's reference count, so a server must leave its host before it is freed.
bool sameId(const RuxString* a, const char16_t* b, uint64_t bLength) {
  return a && lbTextEqualNoCase(a->text(), a->units(), b, bLength);
}

// Ids compare without regard to case, so hatchers "Node1" and "NODE1" share one host. Null tells
// lbHostCreate to make a new one.
LbHost* findHost(LbProcessor* processor, const TypedOptionGroup* hatcher) {
  for (LbHost* host : processor->hosts)
    if (sameId(host->id, hatcher->name, hatcher->nameLength)) return host;
  return nullptr;
}

// The first LoadBalance connection, else the last Operator connection, else null (*status 0).
TypedOptionGroup* chooseConnection(LbProcessor* processor, const TypedOption* connections, Status* status) {
  TypedOptionGroup* chosen = nullptr;
  // A null list runs no rounds and returns null with *status untouched, which fillHost takes as a
  // host without an endpoint.
  for (int32_t i = 0; connections && i < connections->valueCount; ++i) {
    TypedOptionGroup* connection = lbConnectionObject(processor, connections, i);
    if (!connection) {
      *status = LB_E_METADATA_INVALID;
      return nullptr;
    }
    const TypedOption* protocol = lbFindSubItem(connection, LB_KEY_APPLICATION_PROTOCOL);
    if (!protocol || protocol->valueCount < 1) {
      HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_MSG_CONNECTION_ATTR_INVALID, u"Protocol", connection->name);
      *status = LB_E_METADATA_INVALID;
      return nullptr;
    }
    uint32_t word = protocol->values[0]->subId;
    // Returning at once leaves later connections unchecked. For Operator, Bridge, Operator the
    // loop ends with the third; a LoadBalance among them would win instead.
    if (word == LB_PROTOCOL_LOADBALANCE) return connection;
    if (word == LB_PROTOCOL_OPERATOR) chosen = connection;
  }
  return chosen;
}

// Fills a new host from its Hatcher object: name, machines and endpoint.
Status fillHost(LbProcessor* processor, LbAlgorithm* algorithm, StatusSink* sink, LbHost* host,
                const TypedOptionGroup* hatcher) {
  const TypedOption* machineEntry = nullptr;
  const TypedOption* connections = nullptr;
  for (int32_t i = 0; i < hatcher->entryCount; ++i) {
    const TypedOption* item = hatcher->entries[i];
    switch (item->id) {
      case LB_KEY_NAME:
        lbPoolTextFree(processor->pool, &host->name);
        if (lbDupItemText(processor->pool, item, &host->name) != HQ_OK) return HQ_E_NOMEM;
        break;
      case LB_KEY_HOST_NAME:
      case LB_KEY_MACHINE:
        machineEntry = item;
        break;
      case LB_KEY_TCPIP_CONNECTION_REF_ID:
        connections = item;
        // The first connection's host name is a fallback: it is taken only while no entry has
        // named a machine, and a host name or machine entry read later replaces it.
        if (!machineEntry && item->valueCount > 0) {
          TypedOptionGroup* first = lbConnectionObject(processor, item, 0);
          if (!first) return LB_E_METADATA_INVALID;
          if (const TypedOption* hostName = lbFindSubItem(first, LB_KEY_HOST_NAME)) machineEntry = hostName;
        }
        break;
      default:
        break;
    }
  }
  if (!machineEntry) {
    HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_MSG_CONNECTION_ATTR_INVALID, u"Host",
               host->name.text ? host->name.text : u"");
    return LB_E_METADATA_INVALID;
  }
  Status status = lbMachinesOfEntry(processor, algorithm, sink, machineEntry, &host->machines);
  if (status != HQ_OK) return status;
  TypedOptionGroup* connection = chooseConnection(processor, connections, &status);
  if (status != HQ_OK) return status;
  // With a null algorithm lbEndpointCreate takes a plain pool endpoint and ignores the keys it
  // does not know.
  if (connection) status = lbEndpointCreate(processor, nullptr, sink, connection, &host->endpoint);
  if (status != HQ_OK) return status;
  // Listing comes last, so findHost cannot return a half-filled host; if it fails, lbHostCreate
  // destroys the host.
  return processor->hosts.append(processor->pool, host);
}

// Takes the server off the host's servers (the first with its id, caseless) and grid servers.
void leaveHost(LbHost* host, LbServer* server) {
  MemPool* pool = host->processor->pool;
  for (LbServer* member : host->servers) {
    // A member matches as the same object or by an equal id; a server without an id can match only
    // as the same object.
    if (member != server && !(server->id && sameId(member->id, server->id->text(), server->id->units())))
      continue;
    host->servers.remove(member);
    // Removing changes the list being walked, so the loop must stop here, and at most one member
    // goes per call.
    break;
  }
  // By identity whatever the server's grid machines: a server that joined the cluster's grid host
  // is listed there, and a host must not outlive a server that still points at it.
  if (host->gridServers.remove(server) && host->gridServers.count == 0) host->gridServers.free(pool);
}

}  // namespace

Status lbHostCreate(LbProcessor* processor, LbAlgorithm* algorithm, StatusSink* sink, LbServer* server,
                    TypedOptionGroup* hatcher, LbHost** out) {
  *out = nullptr;
  LbHost* host = findHost(processor, hatcher);
  Status status = HQ_OK;
  // The hatcher's entries are read only for a new host; a server that finds an existing one shares
  // it as it was first filled.
  if (!host) {
    RuxFactoryCell cell{processor->sessionFactory, processor->pool};
    BoundCallCtx bound(&cell);
    if (bound.status() != HQ_OK) return bound.status();
    host = lbPoolNew<LbHost>(processor->pool);
    if (!host) return HQ_E_NOMEM;
    host->processor = processor;
    status = lbRuxStringCopy(bound.get(), hatcher->name, hatcher->nameLength, &host->id);
    if (status == HQ_OK) status = fillHost(processor, algorithm, sink, host, hatcher);
  }
  if (status == HQ_OK) {
    const LbText& own = processor->hatcherId;
    // With no hatcher id configured, a defined server is enough to mark its host local; otherwise
    // the host's id must match too. The flag is not cleared when a later server fails the test.
    if (server->defined && (!own.length || sameId(host->id, own.text, own.length))) host->local = 1;
    status = host->servers.append(processor->pool, server);
  }
  if (status != HQ_OK) {
    leaveHost(host, server);
    // A new host has no servers after a failure and is destroyed, while one that other servers
    // still use stays.
    if (host->servers.count == 0 && host->gridServers.count == 0) lbHostDestroy(host);
    return status;
  }
  *out = host;
  return HQ_OK;
}

// Removing the last server destroys the host, so the caller must not use the pointer afterwards.
void lbHostRemoveServer(LbHost* host, LbServer* server) {
  leaveHost(host, server);
  if (host->servers.count == 0 && host->gridServers.count == 0) lbHostDestroy(host);
}

// The context is bound before anything else because freeing the id needs it; if binding fails,
// nothing is released and the host stays listed.
Status lbHostDestroy(LbHost* host) {
  LbProcessor* processor = host->processor;
  MemPool* pool = processor->pool;
  RuxFactoryCell cell{processor->sessionFactory, pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  // Unlisted before its memory goes, so that findHost cannot meet a freed host.
  processor->hosts.remove(host);
  if (processor->hosts.count == 0) processor->hosts.free(pool);
  lbRuxStringFree(bound.get(), &host->id);
  lbPoolTextFree(pool, &host->name);
  host->servers.free(pool);
  host->gridServers.free(pool);
  host->machines.free(pool);
  if (host->endpoint) lbEndpointDestroy(host->endpoint);
  lbPoolDelete(pool, host);
  return HQ_OK;
}

}  // namespace hq

