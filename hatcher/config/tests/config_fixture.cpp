/*
 * Builds the records the configuration tests work on: listen ports, servers, logical servers and
 * application servers, taken from the fixture's config pool and linked into its HatcherConfig.
 * Most destroy entries set here raise a counter in the current fixture and then do the real
 * freeing, so a test can see what was torn down and how often. The attach overloads join records
 * made earlier, in both directions. SetUp must have run first, because it gives the config its
 * pool and sets the static pointer the destroy entries count through.
 */
#include "hatcher/config/tests/config_fixture.h"

#include "hatcher/config/pool_record.h"
#include "hatcher/config/port_servers.h"
#include "hatcher/core/start/listen_port_table.h"
#include "hq/text.h"

namespace hq::testing {

// Destroy entries are plain functions that receive only the record, so they find the counters
// through this pointer. It is null outside SetUp and TearDown, so counted records must be
// destroyed before TearDown clears it.
ConfigFixture* ConfigFixture::current = nullptr;

Status ConfigFixture::countingListenPortFree(ListenPort* port) {
  ++current->counts.listenPorts;
  shtcListenPortUnlink(port);
  // Each server leaves the port's list before it is destroyed, so the list head never points at a
  // freed record and the loop ends once the list is empty.
  while (ServerDef* def = port->servers) {
    shtcPortServerRemove(port, def);
    def->destroy(def);
  }
  shtcPortServerIndexFree(port);
  port->config->pool->hqPoolFree(port);
  return HQ_OK;
}

Status ConfigFixture::countingLogicalServerFree(LogicalServerDef* logicalServer) {
  ++current->counts.logicalServers;
  return shtcLogicalServerFree(logicalServer);
}

Status ConfigFixture::countingAppServerFree(AppServerRec* appServer) {
  ++current->counts.appServers;
  return shtcAppServerFree(appServer);
}

ListenPort* ConfigFixture::addListenPort(uint16_t number) {
  auto* port = poolNew<ListenPort>(config.pool);
  port->destroy = countingListenPortFree;
  port->config = &config;
  port->port = number;
  shtcListenPortLink(&config, port);
  return port;
}

// With a null port the server is on no list, and the caller has to destroy it.
ServerDef* ConfigFixture::addServer(ListenPort* port, const char16_t* id) {
  ServerDef* def = shtcServerDefCreate(&config);
  def->id = poolTextCopy(config.pool, id, textLength(id));
  def->idLength = textLength(id);
  // Made with new, not from the pool, because its destroy deletes itself.
  def->launchService = new RecordingLaunchService(&counts);
  auto* command = poolNew<ServerCommand>(config.pool);
  command->command = poolTextCopy(config.pool, u"server.exe", 10);
  command->commandLength = 10;
  shtcServerDefAddCommand(def, command);
  if (port) shtcPortServerAppend(port, def);
  return def;
}

LogicalServerDef* ConfigFixture::addLogicalServer(const char16_t* id) {
  auto* logicalServer = poolNew<LogicalServerDef>(config.pool);
  logicalServer->destroy = countingLogicalServerFree;
  logicalServer->pool = config.pool;
  logicalServer->id = poolTextCopy(config.pool, id, textLength(id));
  logicalServer->idLength = textLength(id);
  logicalServer->cluster = new RecordingCluster(&counts);
  logicalServer->isLoadBalanced = 1;
  ++config.clusterCount;
  // The array gets one more slot before the write at the old count: with two entries, index 2
  // becomes valid and the count then goes to 3.
  poolArrayGrow(config.pool, config.logicalServers, uint64_t(config.logicalServerCount), 1);
  config.logicalServers[config.logicalServerCount++] = logicalServer;
  return logicalServer;
}

LogicalServerDef* ConfigFixture::addNamedLogicalServer(const char16_t* id, const char16_t* name) {
  LogicalServerDef* logicalServer = addLogicalServer(id);
  // Undoes the cluster half of addLogicalServer. This destroy also raises counts.clusters by one,
  // which a test comparing that counter has to allow for.
  logicalServer->cluster->destroy();
  logicalServer->cluster = nullptr;
  logicalServer->isLoadBalanced = 0;
  --config.clusterCount;
  // Replaces the counting entry, so destroying this record leaves counts.logicalServers unchanged.
  logicalServer->destroy = shtcLogicalServerFree;
  logicalServer->name = poolTextCopy(config.pool, name, textLength(name));
  logicalServer->nameLength = textLength(name);
  logicalServer->authService = SHTC_AUTH_HOST;
  return logicalServer;
}

AppServerRec* ConfigFixture::addAppServer(const char16_t* id) {
  auto* appServer = poolNew<AppServerRec>(config.pool);
  appServer->destroy = countingAppServerFree;
  appServer->pool = config.pool;
  appServer->id = poolTextCopy(config.pool, id, textLength(id));
  appServer->idLength = textLength(id);
  LockAttrs attrs;
  appServer->lock = kernel_->hqLockCreate(&attrs, &sink, nullptr);
  poolArrayGrow(config.pool, config.appServers, uint64_t(config.appServerCount), 1);
  config.appServers[config.appServerCount++] = appServer;
  return appServer;
}

// Sets both directions of the link. Nothing checks for duplicates, so attaching the same server
// twice lists it twice.
void ConfigFixture::attach(LogicalServerDef* logicalServer, ServerDef* def) {
  poolArrayGrow(logicalServer->pool, logicalServer->servers, uint64_t(logicalServer->serverCount), 1);
  logicalServer->servers[logicalServer->serverCount++] = def;
  def->logicalServer = logicalServer;
}

void ConfigFixture::attach(AppServerRec* appServer, LogicalServerDef* logicalServer) {
  poolArrayGrow(appServer->pool, appServer->logicalServers, uint64_t(appServer->logicalServerCount), 1);
  appServer->logicalServers[appServer->logicalServerCount++] = logicalServer;
  logicalServer->appServer = appServer;
}

}  // namespace hq::testing
