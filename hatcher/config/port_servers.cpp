/*
 * Keeps a port's server definitions on a doubly linked list and, once more than eight have
 * gathered, also in a hash table keyed by caseless id. The list is the authority: the table is
 * built from it and doubled as it fills. Append, remove and rename update both, finding a
 * definition's bucket through the hash stored in it, so that hash must change only while the
 * definition is unchained.
 */
#include "hatcher/config/port_servers.h"

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/start/listen_port.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// A port with this many servers or fewer is searched along its list; most ports hold one server.
constexpr uint32_t kListSearchLimit = 8;
constexpr uint32_t kFirstBucketCount = 16;  // a power of two, as every later count

bool onList(const ListenPort* port, const ServerDef* def) {
  // The head of the list has no predecessor, so it is recognised by comparing it with servers.
  return def->previousOnPort || port->servers == def;
}

uint32_t idHash(const ServerDef* def) { return def->id ? hqStrHashNoCase16(def->id, def->idLength) : 0; }

ServerDef** bucketOf(const ServerNameIndex& index, uint32_t hash) {
  // The mask acts as a remainder because the count is a power of two: hash 37 in 16 buckets gives
  // 37 & 15 = 5.
  return &index.buckets[hash & (index.bucketCount - 1)];
}

void chain(ServerNameIndex& index, ServerDef* def) {
  ServerDef** bucket = bucketOf(index, def->nameHash);
  def->nextSameName = *bucket;
  *bucket = def;
}

void unchain(ServerNameIndex& index, ServerDef* def) {
  for (ServerDef** link = bucketOf(index, def->nameHash); *link; link = &(*link)->nextSameName) {
    if (*link != def) continue;
    *link = def->nextSameName;
    break;
  }
  def->nextSameName = nullptr;
}

// Twice the buckets, filled from the list; false (the old buckets kept) when memory ran out.
bool rebuild(ListenPort* port) {
  MemPool* pool = port->config->pool;
  ServerNameIndex& index = port->serverNames;
  const uint32_t count = index.bucketCount ? index.bucketCount * 2 : kFirstBucketCount;
  ServerDef** buckets = nullptr;
  if (!poolArrayGrow(pool, buckets, 0, count)) return false;
  poolRelease(pool, index.buckets);
  index.buckets = buckets;
  index.bucketCount = count;
  // chain overwrites nextSameName, so links left from the old buckets need no clearing.
  for (ServerDef* def = port->servers; def; def = def->next) chain(index, def);
  return true;
}

bool launchable(const ServerDef* def, const char16_t* id, uint64_t length, const ServerDef* except) {
  return def != except && def->commands && def->id && hqStrEqualNoCase16(def->id, def->idLength, id, length);
}

}  // namespace

void shtcPortServerAppend(ListenPort* port, ServerDef* def) {
  def->listenPort = port;
  def->next = nullptr;
  def->previousOnPort = port->lastServer;
  if (port->lastServer) port->lastServer->next = def;
  else port->servers = def;
  port->lastServer = def;
  def->nameHash = idHash(def);
  ServerNameIndex& index = port->serverNames;
  ++index.serverCount;
  // The ninth server brings the first 16 buckets and the seventeenth doubles them to 32. A rebuild
  // already includes def, which was linked above; chaining it again would make it point to itself.
  if (index.serverCount > kListSearchLimit && index.serverCount > index.bucketCount && rebuild(port)) return;
  if (index.buckets) chain(index, def);
}

void shtcPortServerRemove(ListenPort* port, ServerDef* def) {
  // For a definition that is not on the list, the neighbours, the count and the buckets stay
  // untouched.
  if (onList(port, def)) {
    if (def->previousOnPort) def->previousOnPort->next = def->next;
    else port->servers = def->next;
    if (def->next) def->next->previousOnPort = def->previousOnPort;
    else port->lastServer = def->previousOnPort;
    --port->serverNames.serverCount;
    if (port->serverNames.buckets) unchain(port->serverNames, def);
  }
  def->listenPort = nullptr;
  def->next = nullptr;
  def->previousOnPort = nullptr;
}

void shtcPortServerRenamed(ListenPort* port, ServerDef* def) {
  const bool indexed = onList(port, def) && port->serverNames.buckets;
  // This must run before nameHash changes: the old hash names the bucket def is still in.
  if (indexed) unchain(port->serverNames, def);
  def->nameHash = idHash(def);
  if (indexed) chain(port->serverNames, def);
}

const ServerDef* shtcPortLaunchableServer(const ListenPort* port, const char16_t* id, uint64_t length,
                                          const ServerDef* except) {
  const ServerNameIndex& index = port->serverNames;
  if (!index.buckets) {
    for (const ServerDef* def = port->servers; def; def = def->next)
      if (launchable(def, id, length, except)) return def;
    return nullptr;
  }
  // This is the hash idHash uses, so ids differing only in case share a bucket; launchable still
  // compares the text because other ids can land there too.
  for (const ServerDef* def = *bucketOf(index, hqStrHashNoCase16(id, length)); def; def = def->nextSameName)
    if (launchable(def, id, length, except)) return def;
  return nullptr;
}

void shtcPortServerIndexFree(ListenPort* port) {
  poolRelease(port->config->pool, port->serverNames.buckets);
  port->serverNames = ServerNameIndex{};
}

}  // namespace hq
