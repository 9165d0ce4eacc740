// Making a server of a cluster from its server component object: definition copy, properties,
// machines, endpoints and the hosts that launch it.
#include <string>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/loading/lb_keyword_ids.h"
#include "balancer/model/loading/lb_usage_version.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/lifecycle/lb_teardown.h"
#include "hatcher/config/logical_server_def.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/options/typed_option_set.h"
#include "runtime/rux/session_bind.h"

namespace hq {

namespace {

constexpr char16_t kUriPrefix[] = u"KvtOBJ:ServerComponent/";
// Units of kUriPrefix without its NUL. The two must change together, since build sizes the
// server's URI and places the component's name by this number.
constexpr uint64_t kUriPrefixLength = 23;
constexpr uint32_t kMinutesMs = 60000;

// What the walk over the component's entries found.
struct ServerEntries {
  // The pointers refer to entries owned by the metadata. The walk only notes them, so machines,
  // endpoints and hosts can be made afterwards in a fixed order, whatever order the entries come
  // in.
  const TypedOption* machines = nullptr;
  const TypedOption* hosts = nullptr;
  const TypedOption* connections = nullptr;
  bool noConnection = false;
};

// A context bound for the construction; the records it makes strings for outlive it.
struct Construction {
  LbProcessor* processor;
  StatusSink* sink;
  CallCtx* ctx;
  LbCluster* cluster;
  LbServer* server;
  LbAlgorithm* algorithm;
  ServerEntries entries;
};

// A missing or unparsable version changes nothing. A refused one is still recorded, but it marks
// the definition invalid while construction goes on.
void usageVersion(Construction& c, const TypedOption* item) {
  const TypedValue* value = lbFirstValue(item);
  uint32_t number = 0;
  if (!value || !hqVersionParse(value->text, value->textLength, &number)) return;
  LbServerDefCopy* copy = c.server->definition;
  if (lbUsageVersionRefused(number)) {
    HQ_LOG_MSG(c.processor->initLogger, LOG_ERROR, LB_MSG_SERVER_RECORD, hqVersionText(number).c_str(),
               LB_USAGE_VERSION_REFUSED_TEXT);
    copy->valid = 0;
  }
  copy->usageVersion = number;
}

// A definition's own name or SVID wins over the component's.
Status dupIfEmpty(MemPool* pool, const TypedOption* item, LbText* text) {
  // The length decides, not the pointer: a text of length 0 may still hold a block, which is freed
  // before the copy replaces it.
  if (text->length) return HQ_OK;
  lbPoolTextFree(pool, text);
  return lbDupItemText(pool, item, text);
}

// Handles one entry of the component: settings go straight to the server, references are noted in
// c.entries for later steps, and unknown keys go to the algorithm. A status other than HQ_OK ends
// the whole construction.
Status applyEntry(Construction& c, const TypedOption* item) {
  LbServer* server = c.server;
  MemPool* pool = c.processor->pool;
  const TypedValue* value = lbFirstValue(item);
  // An entry without a value counts as 0, which sets a start size or availability timeout of 0 but
  // leaves the idle limit at its default.
  int32_t number = value ? value->value.i32 : 0;
  switch (item->id) {
    case LB_KEY_NAME:
      return dupIfEmpty(pool, item, &server->definition->name);
    case LB_KEY_HATCHER_REF_ID:
      c.entries.hosts = item;
      return HQ_OK;
    case LB_KEY_LB_START_SIZE:
      server->startSize = static_cast<uint16_t>(number);
      return HQ_OK;
    case LB_KEY_LB_SERVER_SHUTDOWN_AFTER:
      // Minutes past the 32-bit millisecond range keep the longest limit short of "none".
      if (number > 0) {
        server->idleTimeoutMinutes = static_cast<uint32_t>(number);
        // The product is taken in 64 bits so that it cannot wrap. 71582 minutes give 4294920000 ms
        // and still fit; 71583 give 4294980000 and are held at 0xFFFFFFFE.
        uint64_t ms = uint64_t(number) * kMinutesMs;
        server->idleTimeoutMs = ms < 0xFFFFFFFFu ? static_cast<uint32_t>(ms) : 0xFFFFFFFEu;
      }
      return HQ_OK;
    case LB_KEY_LB_AVAILABILITY_TIMEOUT:
      server->availabilityTimeoutMs = static_cast<uint32_t>(number);
      // Whole seconds, rounded down: 1500 ms give 1 and 999 ms give 0, while the millisecond field
      // keeps the exact figure.
      server->launchTimeoutSeconds = static_cast<uint32_t>(number) / 1000;
      return HQ_OK;
    case LB_KEY_TCPIP_CONNECTION_REF_ID:
      c.entries.connections = item;
      // The first connection's host stands in only while no machines are noted. A host or machine
      // entry of the component assigns without this test, so it wins whether it comes before or
      // after the connections.
      if (!c.entries.machines && item->valueCount > 0) {
        TypedOptionGroup* first = lbConnectionObject(c.processor, item, 0);
        if (!first) return LB_E_METADATA_INVALID;
        if (const TypedOption* hostName = lbFindSubItem(first, LB_KEY_HOST_NAME)) c.entries.machines = hostName;
      }
      return HQ_OK;
    case LB_KEY_HOST_NAME:
    case LB_KEY_MACHINE:
      c.entries.machines = item;
      return HQ_OK;
    case LB_KEY_USER_ID:
      // Freeing first lets a repeated entry replace the earlier text without losing its block.
      lbPoolTextFree(pool, &server->userId);
      return lbDupItemText(pool, item, &server->userId);
    case LB_KEY_PASSWORD:
      lbPoolTextFree(pool, &server->password);
      return lbDupItemText(pool, item, &server->password);
    case LB_KEY_NO_CONNECTION:
      c.entries.noConnection = true;
      return HQ_OK;
    case LB_KEY_USAGE_VERSION:
      usageVersion(c, item);
      return HQ_OK;
    case LB_KEY_SVID:
      return dupIfEmpty(pool, item, &server->definition->svid);
    default:
      break;
  }
  // Without an algorithm, keys not handled above are ignored.
  if (!c.algorithm) return HQ_OK;
  Status status = c.algorithm->setServerProperty(c.ctx, item, server);
  if (status != LB_S_PROPERTY_SKIPPED) return status;
  // A skipped property does not stop construction, but it makes both this server and its whole
  // logical server unusable.
  server->definition->valid = 0;
  if (c.cluster->definition) c.cluster->definition->usable = 0;
  return HQ_OK;
}

// An endpoint that cannot be created is not reported as an error: the definition becomes invalid,
// *ended is set and HQ_OK returned, so the server survives as an unusable record. Only a failed
// append gives an error status.
Status makeEndpoint(Construction& c, TypedOptionGroup* connection, uint32_t kind, bool* ended) {
  LbEndpoint* endpoint = nullptr;
  if (kind == LB_ENDPOINT_MULTIBRIDGE) c.cluster->multiBridge = 1;
  if (lbEndpointCreate(c.processor, c.algorithm, c.sink, connection, &endpoint) != HQ_OK) {
    c.server->definition->valid = 0;
    *ended = true;
    return HQ_OK;
  }
  endpoint->server = c.server;
  if (kind == LB_ENDPOINT_MULTIBRIDGE) {
    // A process launched on a MultiBridge connection serves every client that reaches its port:
    // its end is not one client leaving, so its clients are counted in and out one by one.
    c.server->definition->perClientLaunch = 0;
    Status status = c.server->endpoints.append(c.processor->pool, endpoint);
    // No list took the endpoint, so it is still owned here and has to be destroyed here.
    if (status != HQ_OK) lbEndpointDestroy(endpoint);
    return status;
  }
  // Of several Bridge connections the last is the server's.
  if (c.server->bridgeEndpoint) lbEndpointDestroy(c.server->bridgeEndpoint);
  c.server->bridgeEndpoint = endpoint;
  return HQ_OK;
}

// Without connection entries nothing is made and the result is HQ_OK; build checks later that a
// Bridge endpoint exists.
Status makeEndpoints(Construction& c, bool* ended) {
  const TypedOption* connections = c.entries.connections;
  for (int32_t i = 0; connections && i < connections->valueCount; ++i) {
    TypedOptionGroup* connection = lbConnectionObject(c.processor, connections, i);
    if (!connection) return LB_E_METADATA_INVALID;
    const TypedOption* protocol = lbFindSubItem(connection, LB_KEY_APPLICATION_PROTOCOL);
    if (!protocol || protocol->valueCount < 1) {
      HQ_LOG_MSG(c.processor->initLogger, LOG_ERROR, LB_MSG_CONNECTION_ATTR_INVALID, u"Protocol", connection->name);
      return LB_E_METADATA_INVALID;
    }
    uint32_t word = protocol->values[0]->subId;
    // Connections of other protocols are passed over without an error; only the protocol's first
    // value is looked at.
    if (word != LB_PROTOCOL_BRIDGE && word != LB_PROTOCOL_MULTIBRIDGE) continue;
    Status status = makeEndpoint(c, connection, word == LB_PROTOCOL_BRIDGE ? LB_ENDPOINT_BRIDGE : LB_ENDPOINT_MULTIBRIDGE, ended);
    if (status != HQ_OK || *ended) return status;
  }
  return HQ_OK;
}

// The Bridge endpoint of a server without connection: its own id, no port.
Status makeOwnEndpoint(Construction& c) {
  auto* endpoint = lbPoolNew<LbEndpoint>(c.processor->pool);
  if (!endpoint) return HQ_E_NOMEM;
  endpoint->processor = c.processor;
  endpoint->server = c.server;
  endpoint->kind = LB_ENDPOINT_BRIDGE;
  // The server's id must already be set, which build does before it walks the entries.
  if (lbRuxStringCopy(c.ctx, c.server->id->text(), c.server->id->units(), &endpoint->id) != HQ_OK) {
    lbEndpointDestroy(endpoint);
    return HQ_E_NOMEM;
  }
  // Replaces a Bridge endpoint made from a connection, so "no connection" wins over one. The old
  // endpoint goes only after the new one is complete.
  if (c.server->bridgeEndpoint) lbEndpointDestroy(c.server->bridgeEndpoint);
  c.server->bridgeEndpoint = endpoint;
  return HQ_OK;
}

// LB_MSG_SERVER_PROPERTY for one machine of the server: no host of the server runs it.
void logUnusable(Construction& c, const LbMachine* machine) {
  const LogicalServerDef* logical = c.cluster->definition;
  // The logical server's name is counted, while the message takes a terminated text, hence the
  // copy.
  std::u16string logicalName = logical && logical->name ? std::u16string(logical->name, logical->nameLength) : u"";
  const LbText& name = c.server->definition->name;
  HQ_LOG_MSG(c.processor->initLogger, LOG_WARN, LB_MSG_SERVER_PROPERTY, name.text ? name.text : u"",
             c.server->id->text(), machine->name.text, logicalName.c_str());
}

// Reports each machine of the server and marks the definition invalid; the caller then ends
// construction without an error.
void markUnhosted(Construction& c) {
  for (LbMachine* machine : c.server->machines) logUnusable(c, machine);
  c.server->definition->valid = 0;
}

// Gives the first Hatcher object in load order, or null when there is no result set or no such
// object in it.
const TypedOptionGroup* firstHatcherObject(const LbProcessor* processor) {
  for (int32_t i = 0; processor->loadResultSet && i < processor->loadResultCount; ++i) {
    const TypedOptionGroup* object = processor->loadResultSet[i];
    if (object && object->id == LB_KEY_HATCHER) return object;
  }
  return nullptr;
}

// Machines no host of the server lists leave its machines: grid machines of a grid-launched
// logical server, else unusable ones.
Status sortMachines(Construction& c) {
  LbServer* server = c.server;
  bool grid = c.cluster->definition && c.cluster->definition->gridLaunch;
  // The index moves on only past a machine that stays. With A, B, C and B unlisted, removing B at
  // 1 shifts C down to 1, where the next round must look at it.
  for (int32_t i = 0; i < server->machines.count;) {
    LbMachine* machine = server->machines[i];
    bool listed = false;
    for (LbHost* host : server->hosts)
      for (LbMachine* hostMachine : host->machines) listed = listed || hostMachine == machine;
    if (listed) {
      ++i;
      continue;
    }
    server->machines.remove(machine);
    if (!grid) logUnusable(c, machine);
    else if (server->gridMachines.append(c.processor->pool, machine) != HQ_OK) return HQ_E_NOMEM;
  }
  // Removing entries leaves the array's block allocated even at count 0, so an emptied array is
  // given back here.
  if (server->machines.count == 0) server->machines.free(c.processor->pool);
  return HQ_OK;
}

// Follows makeEndpoint's contract: a host that cannot be created leaves the server invalid with
// *ended set and HQ_OK returned.
Status joinHost(Construction& c, TypedOptionGroup* hatcher, bool* ended) {
  LbHost* host = nullptr;
  if (lbHostCreate(c.processor, c.algorithm, c.sink, c.server, hatcher, &host) != HQ_OK) {
    c.server->definition->valid = 0;
    *ended = true;
    return HQ_OK;
  }
  Status status = c.server->hosts.append(c.processor->pool, host);
  // The host was created for this server, so its side of the join is undone when the server cannot
  // record it.
  if (status != HQ_OK) lbHostRemoveServer(host, c.server);
  return status;
}

// Joins the hosts the component refers to. Without references, MQ polling takes the first loaded
// Hatcher object, a grid-launched cluster uses its grid host, and any other server ends as
// unusable.
Status makeHosts(Construction& c, bool* ended) {
  LbServer* server = c.server;
  LbCluster* cluster = c.cluster;
  bool grid = cluster->definition && cluster->definition->gridLaunch;
  const TypedOption* hosts = c.entries.hosts;
  if (!hosts) {
    if (c.processor->loadMode == LB_LOAD_MQ_POLLING) {
      const TypedOptionGroup* hatcher = firstHatcherObject(c.processor);
      if (!hatcher) return LB_E_METADATA_INVALID;
      Status status = joinHost(c, const_cast<TypedOptionGroup*>(hatcher), ended);
      if (status != HQ_OK || *ended) return status;
    } else if (!grid || !cluster->gridHost) {
      markUnhosted(c);
      *ended = true;
      return HQ_OK;
    } else {
      // The grid host lists the server among its grid servers, so it stays while the server does.
      server->defined = 1;
      if (server->hosts.append(c.processor->pool, cluster->gridHost) != HQ_OK) return HQ_E_NOMEM;
      if (cluster->gridHost->gridServers.append(c.processor->pool, server) != HQ_OK) return HQ_E_NOMEM;
    }
  }
  for (int32_t i = 0; hosts && i < hosts->valueCount; ++i) {
    TypedOptionGroup* hatcher = lbConnectionObject(c.processor, hosts, i);
    if (!hatcher) return LB_E_METADATA_INVALID;
    Status status = joinHost(c, hatcher, ended);
    if (status != HQ_OK || *ended) return status;
  }
  // The first grid-launched server that has hosts gives the cluster its grid host. Servers without
  // host references depend on it, so they find one only if such a server was built before them.
  if (!cluster->gridHost && grid && server->hosts.count > 0) cluster->gridHost = server->hosts[0];
  // Has to follow the joins, since it keeps only machines that a joined host lists.
  return sortMachines(c);
}

// Steps after the definition copy; *ended: the server is returned as it is, unusable.
Status build(Construction& c, TypedOptionGroup* component, bool* ended) {
  // The order matters: id and URI first, as later steps and log lines read the id; then the
  // entries; then machines, endpoints and finally hosts, which are matched against the machines.
  LbServer* server = c.server;
  MapAttrs attrs;
  attrs.flags = LB_MAP_FLAGS;
  server->remoteProperties = hqKernel->hqMapCreate(&attrs, c.sink, "RemoteProperites");
  if (!server->remoteProperties) return HQ_E_NOMEM;
  server->remoteProperties->hqMapSetEntryDestroy(lbMapValueFree, nullptr);
  // Both defaults must stand before the entry walk, which overwrites them only when the component
  // sets them.
  server->idleTimeoutMs = 0xFFFFFFFFu;
  server->availabilityTimeoutMs = 1;
  if (lbRuxStringCopy(c.ctx, component->name, component->nameLength, &server->id) != HQ_OK) return HQ_E_NOMEM;
  // The string is made at its full length and filled in place by the two copies below: a component
  // named "SRV1" needs 23 + 4 = 27 units.
  if (c.ctx->ctxOps->newString(c.ctx, 1, static_cast<uint32_t>(kUriPrefixLength + component->nameLength),
                               &server->uri) != HQ_OK)
    return HQ_E_NOMEM;
  std::copy(kUriPrefix, kUriPrefix + kUriPrefixLength, server->uri->text());
  std::copy(component->name, component->name + component->nameLength, server->uri->text() + kUriPrefixLength);
  for (int32_t i = 0; i < component->entryCount; ++i)
    if (Status status = applyEntry(c, component->entries[i])) return status;
  const TypedOption* machines = c.entries.machines;
  if (!machines) {
    HQ_LOG_MSG(c.processor->initLogger, LOG_ERROR, LB_MSG_CONNECTION_ATTR_INVALID, u"Host", server->id->text());
    return LB_E_METADATA_INVALID;
  }
  // applyEntry keeps host and machine entries to itself, so in polling mode the algorithm is shown
  // the chosen one here. Its answer is dropped and cannot stop construction.
  if (c.processor->loadMode == LB_LOAD_MQ_POLLING && c.algorithm)
    (void)c.algorithm->setServerProperty(c.ctx, machines, server);
  if (Status status = lbMachinesOfEntry(c.processor, c.algorithm, c.sink, machines, &server->machines)) return status;
  if (Status status = makeEndpoints(c, ended); status != HQ_OK || *ended) return status;
  // Runs after the connections so that the server's own endpoint replaces whatever Bridge endpoint
  // they made.
  if (c.entries.noConnection)
    if (Status status = makeOwnEndpoint(c)) return status;
  if (!server->bridgeEndpoint) {
    HQ_LOG_MSG(c.processor->initLogger, LOG_ERROR, LB_MSG_CONNECTION_ATTR_INVALID, u"Bridge Connection",
               server->id->text());
    return LB_E_METADATA_INVALID;
  }
  // Only a cluster of Server Hatchers needs hosts. For server peers the machines stay as read,
  // without being sorted against hosts.
  if (c.cluster->peerObject == LB_PEER_OBJECT_HATCHER) return makeHosts(c, ended);
  return HQ_OK;
}

}  // namespace

// HQ_OK does not mean the server is usable: construction that ended early also sets *out, with
// definition->valid at 0, and callers have to look at that flag. On an error status *out stays
// null.
Status lbServerCreate(LbProcessor* processor, StatusSink* sink, LbCluster* cluster,
                      TypedOptionGroup* component, LbServer** out) {
  *out = nullptr;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  LbAlgorithm* algorithm = cluster->algorithm;
  // An algorithm hands out its own derived record, so the server must come from its allocator
  // whenever the cluster has one.
  LbServer* server = algorithm ? algorithm->allocServer() : lbPoolNew<LbServer>(processor->pool);
  if (!server) return HQ_E_NOMEM;
  server->processor = processor;
  server->cluster = cluster;
  server->skipNextClientOut.init();
  Construction c{processor, sink, bound.get(), cluster, server, algorithm, {}};
  // A polling algorithm's servers start out as having no connection; an entry can set the flag but
  // none clears it.
  c.entries.noConnection = algorithm && (algorithm->flags & LBALG_POLLING);
  Status status = lbServerDefCopyCreate(processor, server, component->name, component->nameLength, &server->definition);
  bool ended = false;
  if (status == HQ_OK) status = build(c, component, &ended);
  if (status != HQ_OK) {
    // Takes down a server that may be only partly built, which is why each step attaches what it
    // makes to the server at once or frees it itself.
    lbServerDestroy(server);
    return status;
  }
  *out = server;
  return HQ_OK;
}

}  // namespace hq
