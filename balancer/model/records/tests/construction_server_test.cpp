// Making a server from its component object: definition copy, properties, endpoints, machines.
#include <gtest/gtest.h>

#include "balancer/model/tests/construction_fixture.h"

namespace hq::testing {
namespace {

// Builds servers from component objects and checks the definition copy, the numeric properties,
// the endpoints and the machines. Bad input has two outcomes that the tests keep apart: either
// creation fails with a status and leaves no server, or it returns HQ_OK with a server whose
// definition has valid 0. Callers therefore have to look at both the status and the flag. Messages
// are compared with the logger's records, and the last test fails one allocation after another to
// check that nothing stays behind.
TEST_F(ConstructionTest, DefinitionCopyIsTheHatchersDefinitionOfTheSameIdCaseSensitively) {
  ServerDef* def = model().serverDef(logical, u"A5SV0001.AZ000011", u"Defined A");
  LbMetaObject& host = hatcher();
  LbServer* found = nullptr;
  ASSERT_EQ(create(server(u"A5SV0001.AZ000011", &host), &found), HQ_OK);
  EXPECT_EQ(found->defined, 1);
  // The link goes both ways: the hatcher's definition points back at the server made from it.
  EXPECT_EQ(def->lbServer, found);
  EXPECT_EQ(text(found->definition->name), u"Defined A");  // the definition's name wins
  EXPECT_EQ(found->definition->valid, 1);
}

TEST_F(ConstructionTest, AComponentWithoutDefinitionGetsAFreshCopyWithTheFirstLaunchMode) {
  model().serverDef(logical, u"A5SV0001.AZ000011", u"Defined A", 0);
  model().serverDef(logical, u"A5SV0002.AZ000012", u"Defined B", 1);
  LbMetaObject& host = hatcher();
  LbServer* fresh = nullptr;
  // The id differs from that of Defined A only in case, which is enough for no match, so the
  // server counts as not defined.
  ASSERT_EQ(create(server(u"a5sv0001.az000011", &host), &fresh), HQ_OK);
  EXPECT_EQ(fresh->defined, 0);
  EXPECT_EQ(fresh->definition->valid, 1);
  // Defined A was given mode 0 and Defined B mode 1. The fresh copy has 1, so it does not come
  // from the definition whose id looks alike.
  EXPECT_EQ(fresh->definition->perClientLaunch, 1);
  EXPECT_EQ(fresh->definition->logicalServer, logical);
  EXPECT_EQ(text(fresh->definition->id), u"a5sv0001.az000011");
  // With no matching definition the name comes from the component itself.
  EXPECT_EQ(text(fresh->definition->name), u"Server A");
  EXPECT_EQ(text(fresh->uri), u"KvtOBJ:ServerComponent/a5sv0001.az000011");
}

// One property and the full state expected after it. The columns that the property does not touch
// hold the defaults, so each row also shows that the other fields were left alone.
struct TimeoutCase {
  const char* name;
  uint32_t key;
  int32_t value;
  uint32_t idleMs, idleMinutes, availabilityMs, launchSeconds;
  uint16_t startSize;
};

class ServerPropertyTest : public ConstructionTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(ServerPropertyTest, SetsTheServerFields) {
  const TimeoutCase& c = GetParam();
  LbMetaObject& host = hatcher();
  LbMetaObject& component = server(u"A5SV0001.AZ000011", &host);
  // Key 0 stands for the row without any property.
  if (c.key) component.integer(c.key, c.value);
  LbServer* made = nullptr;
  ASSERT_EQ(create(component, &made), HQ_OK);
  EXPECT_EQ(made->idleTimeoutMs, c.idleMs);
  EXPECT_EQ(made->idleTimeoutMinutes, c.idleMinutes);
  EXPECT_EQ(made->availabilityTimeoutMs, c.availabilityMs);
  EXPECT_EQ(made->launchTimeoutSeconds, c.launchSeconds);
  EXPECT_EQ(made->startSize, c.startSize);
}

// Shutdown is given in minutes: 5 becomes 5 * 60000 = 300000 ms. 100000 minutes would be
// 6000000000 ms, too large for 32 bits, so it is held at 0xFFFFFFFE, one below the value used for
// absent and 0, while the minutes field keeps 100000. An availability of 1500 ms gives 1 launch
// second, rounded down, and the default of 1 ms gives 0. The start size keeps its low 16 bits:
// 0x10003 becomes 3.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerPropertyTest,
    ::testing::Values(TimeoutCase{"absent", 0, 0, 0xFFFFFFFFu, 0, 1, 0, 0},
                      TimeoutCase{"shutdown0", LB_KEY_LB_SERVER_SHUTDOWN_AFTER, 0, 0xFFFFFFFFu, 0, 1, 0, 0},
                      TimeoutCase{"shutdown5", LB_KEY_LB_SERVER_SHUTDOWN_AFTER, 5, 300000, 5, 1, 0, 0},
                      TimeoutCase{"shutdownHuge", LB_KEY_LB_SERVER_SHUTDOWN_AFTER, 100000, 0xFFFFFFFEu, 100000, 1, 0, 0},
                      TimeoutCase{"availability1500", LB_KEY_LB_AVAILABILITY_TIMEOUT, 1500, 0xFFFFFFFFu, 0, 1500, 1, 0},
                      TimeoutCase{"startSize16Bits", LB_KEY_LB_START_SIZE, 0x10003, 0xFFFFFFFFu, 0, 1, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConstructionTest, UsageVersionTwoOrMoreLeavesTheServerUnusable) {
  LbMetaObject& host = hatcher();
  LbServer* refused = nullptr;
  // The version is refused through the valid flag, not through the status: the server is still
  // made and returned.
  ASSERT_EQ(create(server(u"A5SV0001.AZ000011", &host).text(LB_KEY_USAGE_VERSION, u"2.0.0"), &refused), HQ_OK);
  EXPECT_EQ(refused->definition->valid, 0);
  // The three parts are packed into one number as major * 1000000 + minor * 1000 + patch, so 2.0.0
  // is 2000000 and 1.5.2 below is 1005002.
  EXPECT_EQ(refused->definition->usageVersion, 2000000u);
  EXPECT_EQ(messages(initLogger, LB_MSG_SERVER_RECORD), (std::vector<Logged>{{LOG_ERROR, u" 2.0.0 2.0.0"}}));
  // A second server in the same cluster shows that the refusal stays with the one server.
  LbServer* kept = nullptr;
  ASSERT_EQ(create(server(u"A5SV0002.AZ000012", &host).text(LB_KEY_USAGE_VERSION, u"1.5.2"), &kept), HQ_OK);
  EXPECT_EQ(kept->definition->valid, 1);
  EXPECT_EQ(kept->definition->usageVersion, 1005002u);
}

TEST_F(ConstructionTest, OneBridgeAndTwoMultiBridgeConnectionsInMetadataOrder) {
  LbMetaObject& host = hatcher();
  LbMetaObject& multi1 = connection(u"MB1", LB_PROTOCOL_MULTIBRIDGE, 9001);
  LbMetaObject& bridge = connection(u"BR", LB_PROTOCOL_BRIDGE, 9000);
  LbMetaObject& multi2 = connection(u"MB2", LB_PROTOCOL_MULTIBRIDGE, 9002);
  // The bridge connection stands between the two MultiBridge ones, so the test shows that it is
  // taken out into bridgeEndpoint while the others keep their order, MB1 at 0 and MB2 at 1.
  LbMetaObject& component = meta.object(18, u"A5SV0002.AZ000012")
                                .refs(LB_KEY_HATCHER_REF_ID, {&host})
                                .refs(LB_KEY_TCPIP_CONNECTION_REF_ID, {&multi1, &bridge, &multi2});
  LbServer* made = nullptr;
  ASSERT_EQ(create(component, &made), HQ_OK);
  ASSERT_NE(made->bridgeEndpoint, nullptr);
  EXPECT_EQ(text(made->bridgeEndpoint->id), u"BR");
  EXPECT_EQ(made->bridgeEndpoint->server, made);
  ASSERT_EQ(made->endpoints.count, 2);
  EXPECT_EQ(text(made->endpoints[0]->id), u"MB1");
  EXPECT_EQ(text(made->endpoints[1]->id), u"MB2");
  EXPECT_EQ(made->endpoints[1]->port, 9002u);
  // Creating one server with a MultiBridge connection is enough to mark the whole cluster.
  EXPECT_EQ(cluster->multiBridge, 1);
}

TEST_F(ConstructionTest, AServerWithMultiBridgeConnectionsCountsItsClientsOneByOne) {
  // Its definition serves one client per process, but a process launched on a MultiBridge
  // connection serves every client of its port: the process's end is not one client leaving.
  model().serverDef(logical, u"A5SV0002.AZ000012", u"Defined B", 1);
  model().serverDef(logical, u"A5SV0001.AZ000011", u"Defined A", 1);
  LbMetaObject& host = hatcher();
  LbMetaObject& multi = connection(u"MB1", LB_PROTOCOL_MULTIBRIDGE, 9001);
  LbMetaObject& bridge = connection(u"BR", LB_PROTOCOL_BRIDGE, 9000);
  LbServer* multiServer = nullptr;
  ASSERT_EQ(create(meta.object(18, u"A5SV0002.AZ000012")
                       .refs(LB_KEY_HATCHER_REF_ID, {&host})
                       .refs(LB_KEY_TCPIP_CONNECTION_REF_ID, {&multi, &bridge}),
                   &multiServer),
            HQ_OK);
  // The definition was given mode 1; the MultiBridge connection turns it to 0 in the server's
  // copy.
  EXPECT_EQ(multiServer->definition->perClientLaunch, 0);
  LbServer* bridgeServer = nullptr;
  ASSERT_EQ(create(server(u"A5SV0001.AZ000011", &host), &bridgeServer), HQ_OK);
  // The cluster already has a MultiBridge server, yet this one keeps mode 1: its own connections
  // decide, not the cluster's flag.
  EXPECT_EQ(bridgeServer->definition->perClientLaunch, 1);
}

TEST_F(ConstructionTest, NoConnectionEvenFalseGivesABridgeEndpointOfTheServersOwnId) {
  LbMetaObject& host = hatcher();
  // With no connection to name a machine, the component carries the host name itself. The value 0
  // of the last property is the point of the test: the property counts by being there, whatever
  // its value.
  LbMetaObject& component = meta.object(18, u"A5SV0003.AZ000013")
                                .text(LB_KEY_HOST_NAME, u"peer-a")
                                .refs(LB_KEY_HATCHER_REF_ID, {&host})
                                .integer(LB_KEY_NO_CONNECTION, 0);
  LbServer* made = nullptr;
  ASSERT_EQ(create(component, &made), HQ_OK);
  ASSERT_NE(made->bridgeEndpoint, nullptr);
  EXPECT_EQ(text(made->bridgeEndpoint->id), u"A5SV0003.AZ000013");
  EXPECT_EQ(made->bridgeEndpoint->kind, LB_ENDPOINT_BRIDGE);
  // Tells this endpoint from one built from a connection object, which has 1 here.
  EXPECT_EQ(made->bridgeEndpoint->hasConnection, 0);
}

TEST_F(ConstructionTest, TheMachineComesFromTheFirstConnectionsHostName) {
  LbMetaObject& host = hatcher();
  LbServer* made = nullptr;
  ASSERT_EQ(create(server(u"A5SV0001.AZ000011", &host), &made), HQ_OK);
  ASSERT_EQ(made->machines.count, 1);
  EXPECT_EQ(text(made->machines[0]->name), u"peer-a");
  ASSERT_EQ(made->hosts.count, 1);
  // Compares pointers: the server and its host share one machine record, they do not hold two with
  // the same name.
  EXPECT_EQ(made->hosts[0]->machines[0], made->machines[0]);
}

// Metadata that makes no usable server: the message, its arguments, and 0x823ff805.
struct RefusalCase {
  // More than a label for the test: component() chooses the metadata to build by this name.
  const char* name;
  uint32_t msgId;
  const char16_t* args;
};

class ServerRefusalTest : public ConstructionTest, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  // Builds the faulty component for a row. A name that matches none of the branches falls through
  // to the last case, so a new row needs a branch of its own above it.
  TypedOptionGroup* component(const std::string& name) {
    LbMetaObject& host = hatcher();
    if (name == "noMachine")
      return meta.object(18, u"S1").refs(LB_KEY_HATCHER_REF_ID, {&host}).integer(LB_KEY_NO_CONNECTION, 1);
    // A null reference with an id stands for a connection that the component names but the
    // metadata does not contain.
    if (name == "missingConnection")
      return meta.object(18, u"S1").refs(LB_KEY_TCPIP_CONNECTION_REF_ID, {nullptr}, u"A5TC9999.GONE");
    if (name == "noProtocol") {
      LbMetaObject& bare = meta.object(41, u"TC.BARE").text(LB_KEY_HOST_NAME, u"peer-a").integer(LB_KEY_PORT, 1);
      return meta.object(18, u"S1").refs(LB_KEY_TCPIP_CONNECTION_REF_ID, {&bare});
    }
    // Only a MultiBridge connection: no Bridge endpoint.
    LbMetaObject& multi = connection(u"TC.MB", LB_PROTOCOL_MULTIBRIDGE, 9001);
    return meta.object(18, u"S1").refs(LB_KEY_HATCHER_REF_ID, {&host}).refs(LB_KEY_TCPIP_CONNECTION_REF_ID, {&multi});
  }
};

TEST_P(ServerRefusalTest, LogsAndFailsWithMetadataInvalidLeavingNothing) {
  const RefusalCase& c = GetParam();
  LbServer* refused = nullptr;
  // Here the server is refused outright: an error status and a null pointer, not a server with
  // valid 0.
  EXPECT_EQ(create(component(c.name), &refused), LB_E_METADATA_INVALID);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(messages(initLogger, c.msgId), (std::vector<Logged>{{LOG_ERROR, c.args}}));
  // The hatcher's host must not stay behind without a server, even where the component refers to
  // that hatcher.
  EXPECT_EQ(processor.hosts.count, 0);
  EXPECT_EQ(contexts.stringsHeld.load(), strings) << "no runtime string of the server is left";
}

// The arguments name the missing attribute and then the object that lacks it: S1 for the machine
// and the bridge connection, TC.BARE for the protocol. For a missing connection only the id that
// could not be found is given.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerRefusalTest,
    ::testing::Values(RefusalCase{"noMachine", LB_MSG_CONNECTION_ATTR_INVALID, u" Host S1"},
                      RefusalCase{"missingConnection", LB_MSG_CLUSTER_NOT_FOUND, u" A5TC9999.GONE"},
                      RefusalCase{"noProtocol", LB_MSG_CONNECTION_ATTR_INVALID, u" Protocol TC.BARE"},
                      RefusalCase{"noBridge", LB_MSG_CONNECTION_ATTR_INVALID, u" Bridge Connection S1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConstructionTest, AnEndpointWithoutPortEndsTheServerUnusableButReturned) {
  LbMetaObject& host = hatcher();
  // Port 0 is refused when the endpoint is made. Unlike a server with no bridge connection at all,
  // this one is returned, with valid 0 and no bridge endpoint.
  LbMetaObject& noPort = connection(u"TC.NOPORT", LB_PROTOCOL_BRIDGE, 0);
  LbServer* made = nullptr;
  ASSERT_EQ(create(meta.object(18, u"S1").refs(LB_KEY_HATCHER_REF_ID, {&host}).refs(LB_KEY_TCPIP_CONNECTION_REF_ID, {&noPort}),
                   &made),
            HQ_OK);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->definition->valid, 0);
  EXPECT_EQ(made->bridgeEndpoint, nullptr);
  EXPECT_EQ(messages(initLogger, LB_MSG_CONNECTION_ATTR_INVALID),
            (std::vector<Logged>{{LOG_ERROR, u" Port or Service TC.NOPORT"}}));
}

TEST_F(ConstructionTest, AServerWithoutHatcherOfANonGridLogicalServerIsUnusableOnEachMachine) {
  LbMetaObject& bridge = connection(u"TC.BR", LB_PROTOCOL_BRIDGE, 9000);
  LbServer* made = nullptr;
  // Two machines and no hatcher, so the log must hold one warning per machine, in the order
  // listed, each with the server's name and id, the machine and the cluster's name.
  ASSERT_EQ(create(meta.object(18, u"S1").text(LB_KEY_NAME, u"Solo").texts(LB_KEY_MACHINE, {u"peer-a", u"peer-b"})
                       .refs(LB_KEY_TCPIP_CONNECTION_REF_ID, {&bridge}),
                   &made),
            HQ_OK);
  EXPECT_EQ(made->definition->valid, 0);
  EXPECT_EQ(messages(initLogger, LB_MSG_SERVER_PROPERTY),
            (std::vector<Logged>{{LOG_WARN, u" Solo S1 peer-a Cluster One"}, {LOG_WARN, u" Solo S1 peer-b Cluster One"}}));
}

TEST_F(ConstructionTest, MachinesNoHostListsLeaveTheServer) {
  LbMetaObject& host = hatcher();  // on peer-a only
  LbMetaObject& bridge = connection(u"TC.BR", LB_PROTOCOL_BRIDGE, 9000);
  LbServer* made = nullptr;
  // Of the three machines only peer-a is on the hatcher's host. peer-b is removed with a warning;
  // nowhere is removed too but has no entry under this message. The one machine left is enough to
  // keep the server valid.
  ASSERT_EQ(create(meta.object(18, u"S1").text(LB_KEY_NAME, u"Two").texts(LB_KEY_MACHINE, {u"peer-b", u"peer-a", u"nowhere"})
                       .refs(LB_KEY_HATCHER_REF_ID, {&host}).refs(LB_KEY_TCPIP_CONNECTION_REF_ID, {&bridge}),
                   &made),
            HQ_OK);
  ASSERT_EQ(made->machines.count, 1);
  EXPECT_EQ(text(made->machines[0]->name), u"peer-a");
  EXPECT_EQ(made->definition->valid, 1);
  EXPECT_EQ(messages(initLogger, LB_MSG_SERVER_PROPERTY), (std::vector<Logged>{{LOG_WARN, u" Two S1 peer-b Cluster One"}}));
}

TEST_F(ConstructionTest, EveryAllocationFailureIsNomemAndLeavesNothingBehind) {
  LbMetaObject& host = hatcher();
  // The user id and password give the server more texts to copy, and so more allocations that can
  // fail.
  LbMetaObject& component = server(u"A5SV0001.AZ000011", &host).text(LB_KEY_USER_ID, u"u").text(LB_KEY_PASSWORD, u"p");
  // Each round fails allocation number n of a new construction, starting with the first. Once n
  // lies beyond the last allocation the server comes out complete and the loop ends.
  for (uint64_t n = 1;; ++n) {
    pool.failAllocation(n);
    LbServer* made = nullptr;
    Status status = lbServerCreate(&processor, &sink, cluster, component, &made);
    // Switched off before the checks and the cleanup, so that only the construction itself meets
    // the failure.
    pool.failAllocation(0);
    // HQ_OK is accepted together with an incomplete server, since some failures only leave it
    // unusable or without an endpoint; HQ_OK without a server is not.
    ASSERT_TRUE(status == HQ_E_NOMEM || (status == HQ_OK && made)) << "allocation " << n << ": " << status;
    // Worked out before the server is destroyed, because it reads the server's fields.
    bool complete = made && made->definition->valid && made->bridgeEndpoint && made->hosts.count == 1 &&
                    made->hosts[0]->endpoint;
    // The server was made without the fixture's create, so it is not on the made list and has to
    // be destroyed here in each round.
    if (made) lbServerDestroy(made);
    dropMachines();
    EXPECT_EQ(pool.live(), baseline) << "allocation " << n;
    EXPECT_EQ(contexts.stringsHeld.load(), strings) << "allocation " << n;
    EXPECT_EQ(processor.hosts.count, 0) << "allocation " << n;
    if (complete) {
      EXPECT_GE(n, 20u) << "the failures reached past the server's own records";
      break;
    }
    // Stops the loop if no round ever gives a complete server.
    if (n > 200) FAIL() << "no construction succeeded";
  }
}

}  // namespace
}  // namespace hq::testing
