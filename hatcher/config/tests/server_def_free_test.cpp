// The destroy graph of a configuration's server records: ServerDef -> ListenPort ->
// LogicalServerDef -> AppServerRec, each destroyed exactly once and in order, under pools that
// catch a second free of any block.
#include "hatcher/config/pool_record.h"
#include "hatcher/config/tests/config_fixture.h"

namespace hq::testing {
namespace {

class ServerDefFree : public ConfigFixture {};

// Two ports, three servers, two logical servers sharing one application server.
TEST_F(ServerDefFree, GraphGoesOnceEachAsTheLastUserLeaves) {
  ListenPort* port1 = addListenPort(8591);
  ListenPort* port2 = addListenPort(8592);
  ServerDef* a = addServer(port1, u"A");
  ServerDef* b = addServer(port1, u"B");
  ServerDef* c = addServer(port2, u"C");
  LogicalServerDef* pool = addLogicalServer(u"LS-POOL");
  LogicalServerDef* other = addLogicalServer(u"LS-OTHER");
  AppServerRec* app = addAppServer(u"CTX");
  attach(pool, a);
  attach(pool, b);
  attach(other, c);
  attach(app, pool);
  attach(app, other);
  ASSERT_EQ(config.serverDefCount, 3);

  ASSERT_EQ(a->destroy(a), HQ_OK);
  EXPECT_EQ(config.serverDefCount, 2);
  EXPECT_EQ(port1->servers, b);
  EXPECT_EQ(pool->serverCount, 1);
  EXPECT_EQ(counts.listenPorts, 0);
  EXPECT_EQ(counts.logicalServers, 0);

  ASSERT_EQ(b->destroy(b), HQ_OK);
  EXPECT_EQ(counts.listenPorts, 1);  // its last server left
  EXPECT_EQ(config.listenPorts, port2);
  EXPECT_EQ(counts.logicalServers, 1);
  EXPECT_EQ(counts.clusters, 1);
  EXPECT_EQ(config.logicalServerCount, 1);
  EXPECT_EQ(config.logicalServers[0], other);
  EXPECT_EQ(config.clusterCount, 1);
  EXPECT_EQ(counts.appServers, 0);  // still used by the other logical server
  EXPECT_EQ(app->logicalServerCount, 1);

  ASSERT_EQ(c->destroy(c), HQ_OK);
  EXPECT_EQ(counts.launchServices, 3);
  EXPECT_EQ(counts.listenPorts, 2);
  EXPECT_EQ(counts.logicalServers, 2);
  EXPECT_EQ(counts.clusters, 2);
  EXPECT_EQ(counts.appServers, 1);
  EXPECT_EQ(config.appServerCount, 0);
  EXPECT_EQ(config.appServers, nullptr);
  EXPECT_EQ(config.logicalServerCount, 0);
  EXPECT_EQ(config.clusterCount, 0);
  EXPECT_EQ(config.serverDefCount, 0);
  EXPECT_EQ(config.listenPorts, nullptr);
  // What stays is what the pool's own teardown frees: the two logical server records, their id
  // texts and server arrays, the configuration's emptied logical-server array, the
  // application server's logical-server array, and the configuration's port table with its page.
  EXPECT_EQ(configPool.live(), 10u);
}

// A port's teardown destroys its servers, each of which must leave the port alone.
TEST_F(ServerDefFree, PortTeardownDestroysItsServersOnce) {
  ListenPort* port = addListenPort(8591);
  LogicalServerDef* logicalServer = addLogicalServer(u"LS");
  attach(logicalServer, addServer(port, u"A"));
  attach(logicalServer, addServer(port, u"B"));
  ASSERT_EQ(port->destroy(port), HQ_OK);
  EXPECT_EQ(counts.listenPorts, 1);
  EXPECT_EQ(counts.launchServices, 2);
  EXPECT_EQ(counts.logicalServers, 1);
  EXPECT_EQ(config.serverDefCount, 0);
}

// The parse gave up the only server of a logical server it had just made: the logical server is
// destroyed with it and leaves the configuration, so a later server of the same logical server
// cannot find a torn-down record by its id; the counts it held are taken back.
TEST_F(ServerDefFree, GivenUpDefinitionTakesItsNewLogicalServerAlong) {
  LogicalServerDef* logicalServer = addLogicalServer(u"LS");
  logicalServer->usesServerAccessSecurity = 1;
  ++config.sacsCount;
  AppServerRec* app = addAppServer(u"CTX");
  attach(app, logicalServer);
  ServerDef* def = addServer(nullptr, u"A");
  attach(logicalServer, def);

  ASSERT_EQ(def->destroy(def), HQ_OK);
  EXPECT_EQ(config.logicalServerCount, 0);
  EXPECT_EQ(config.clusterCount, 0);
  EXPECT_EQ(config.sacsCount, 0);
  EXPECT_EQ(counts.logicalServers, 1);
  EXPECT_EQ(counts.appServers, 1);
  // A second teardown of the same logical server finds nothing left to release.
  ASSERT_EQ(shtcLogicalServerFree(logicalServer), HQ_OK);
  EXPECT_EQ(counts.clusters, 1);
  EXPECT_EQ(counts.appServers, 1);
}

// A definition without a port is freed to its own configuration's pool, even when the state has
// moved on to another configuration.
TEST_F(ServerDefFree, PortlessDefinitionGoesToItsOwnPool) {
  ServerDef* def = addServer(nullptr, u"RECONNECT");
  def->isReconnect = 1;
  EventAttrs attrs;
  def->readyEvent = kernel_->hqEventCreate(&attrs, &sink, nullptr);
  HatcherConfig newer{};
  CountingPool newerPool;
  newer.pool = &newerPool;
  state.config = &newer;
  size_t before = configPool.live();
  ASSERT_EQ(def->destroy(def), HQ_OK);
  EXPECT_EQ(newerPool.live(), 0u);
  EXPECT_EQ(configPool.live(), before - 4);  // record, id, command and its text
  EXPECT_EQ(config.serverDefCount, 0);
}

// Application-server records shared by two logical servers while the state refuses its start:
// the configuration's list is left alone, but the emptied record is still destroyed.
TEST_F(ServerDefFree, AppServerOfAFailedStartIsDestroyedButNotUnlisted) {
  LogicalServerDef* logicalServer = addLogicalServer(u"LS");
  AppServerRec* app = addAppServer(u"CTX");
  attach(app, logicalServer);
  state.startStatus = 7;
  ASSERT_EQ(shtcLogicalServerFree(logicalServer), HQ_OK);
  EXPECT_EQ(counts.appServers, 1);
  EXPECT_EQ(config.appServerCount, 1);
  config.appServerCount = 0;  // the record it still lists is gone
}

TEST_F(ServerDefFree, NoPublishedStateReleasesNothing) {
  LogicalServerDef* logicalServer = addLogicalServer(u"LS");
  kernel_->hqNamedValueRemove(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH);
  EXPECT_EQ(shtcLogicalServerFree(logicalServer), HQ_E_NOMEM);
  EXPECT_EQ(counts.clusters, 0);
  logicalServer->cluster->destroy();
}

// The last command's unlink destroys its owner; a command in the middle leaves it.
TEST_F(ServerDefFree, LastCommandUnlinkDestroysTheDefinition) {
  ServerDef* def = addServer(nullptr, u"A");
  auto* localized = poolNew<ServerCommand>(config.pool);
  localized->locale = poolTextCopy(config.pool, u"de", 2);
  localized->localeIndex = 3;
  shtcServerDefAddCommand(def, localized);
  EXPECT_EQ(shtcServerDefCommand(def, 3), localized);
  EXPECT_NE(shtcServerDefCommand(def, 4), localized);  // the first command
  ServerCommand* first = def->commands;
  ASSERT_EQ(localized->destroy(localized), HQ_OK);
  EXPECT_EQ(def->commands, first);
  EXPECT_EQ(config.serverDefCount, 1);
  ASSERT_EQ(first->destroy(first), HQ_OK);
  EXPECT_EQ(config.serverDefCount, 0);
  EXPECT_EQ(counts.launchServices, 1);
  // The unlinked command stays with the pool.
  config.pool->hqPoolFree(localized->locale);
  config.pool->hqPoolFree(localized);
}

}  // namespace
}  // namespace hq::testing
