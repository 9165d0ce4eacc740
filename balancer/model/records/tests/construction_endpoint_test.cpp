// Making an endpoint from a connection object: its port from Port or Service, its kind and texts.
#include <gtest/gtest.h>

#include "balancer/model/tests/construction_fixture.h"
#include "balancer/processor/lifecycle/lb_teardown.h"

namespace hq::testing {
namespace {

// Makes single endpoints with lbEndpointCreate from connection objects built in the test. The
// table varies the Port and Service entries and their order, and checks either the resulting port
// or a clean failure. The last test checks the copied texts. Each endpoint made is destroyed by
// the test that made it, and the pool is compared with the fixture's baseline.
struct PortCase {
  const char* name;
  std::vector<std::pair<uint32_t, int32_t>> entries;  // Port (value) or Service (1: "lbport", 2: unknown)
  Status status;
  uint32_t port;
};

class EndpointPortTest : public ConstructionTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(EndpointPortTest, TakesThePortOfTheServiceOverAnyPort) {
  const PortCase& c = GetParam();
  LbMetaObject& object = meta.object(41, u"TC1").word(LB_KEY_APPLICATION_PROTOCOL, LB_PROTOCOL_MULTIBRIDGE);
  // Entries are added in the order of the row, so the same pair can be tried with Port first and
  // with Service first.
  for (auto [key, value] : c.entries) {
    if (key == LB_KEY_PORT) object.integer(LB_KEY_PORT, value);
    else object.text(LB_KEY_SERVICE, value == 1 ? u"lbport" : u"no-such-service");
  }
  LbEndpoint* endpoint = nullptr;
  ASSERT_EQ(lbEndpointCreate(&processor, nullptr, &sink, object, &endpoint), c.status);
  if (c.status != HQ_OK) {
    EXPECT_EQ(endpoint, nullptr);
    // A failed creation must give back the record and every string it had taken by then.
    EXPECT_EQ(pool.live(), baseline);
    EXPECT_EQ(contexts.stringsHeld.load(), strings);
    return;
  }
  EXPECT_EQ(endpoint->port, c.port);
  EXPECT_EQ(endpoint->kind, LB_ENDPOINT_MULTIBRIDGE);
  EXPECT_EQ(endpoint->hasConnection, 1);
  lbEndpointDestroy(endpoint);
}

// The service lbport resolves to 8600 and beats port 9000 in either order. A port of 0 is refused
// just like a missing one, and 70000 is above 65535, the highest TCP port. An unknown service has
// a status of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, EndpointPortTest,
    ::testing::Values(PortCase{"port", {{LB_KEY_PORT, 9000}}, HQ_OK, 9000},
                      PortCase{"serviceThenPort", {{LB_KEY_SERVICE, 1}, {LB_KEY_PORT, 9000}}, HQ_OK, 8600},
                      PortCase{"portThenService", {{LB_KEY_PORT, 9000}, {LB_KEY_SERVICE, 1}}, HQ_OK, 8600},
                      PortCase{"unknownService", {{LB_KEY_SERVICE, 2}}, HQ_E_SERVICE_UNKNOWN, 0},
                      PortCase{"none", {}, LB_E_METADATA_INVALID, 0},
                      PortCase{"zero", {{LB_KEY_PORT, 0}}, LB_E_METADATA_INVALID, 0},
                      PortCase{"outOfRange", {{LB_KEY_PORT, 70000}}, LB_E_METADATA_INVALID, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConstructionTest, EndpointTextsAreCopiedAndHostNameIgnored) {
  LbMetaObject& object = meta.object(41, u"TC1")
                             .word(LB_KEY_APPLICATION_PROTOCOL, LB_PROTOCOL_OPERATOR)
                             .integer(LB_KEY_PORT, 8571)
                             .text(LB_KEY_NAME, u"Operator port")
                             .text(LB_KEY_SERVER_ENCRYPTION_ALGORITHMS, u"AES")
                             .word(LB_KEY_REQUIRED_ENCRYPTION_LEVEL, 2, u"Credentials")
                             .text(LB_KEY_HOST_NAME, u"peer-a");
  LbEndpoint* endpoint = nullptr;
  ASSERT_EQ(lbEndpointCreate(&processor, nullptr, &sink, object, &endpoint), HQ_OK);
  // An operator connection gives the load balance kind; there is no separate kind for it here.
  EXPECT_EQ(endpoint->kind, LB_ENDPOINT_LOADBALANCE);
  EXPECT_EQ(text(endpoint->name), u"Operator port");
  EXPECT_EQ(text(endpoint->encryptionAlgorithms), u"AES");
  // The level keeps the word's text, Credentials, not its number 2.
  EXPECT_EQ(text(endpoint->encryptionLevel), u"Credentials");
  lbEndpointDestroy(endpoint);
  // Back at the baseline, so destroying the endpoint also released its copied texts.
  EXPECT_EQ(pool.live(), baseline);
}

}  // namespace
}  // namespace hq::testing
