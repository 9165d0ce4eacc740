// A process the grid started is found by the host the grid left under its UUID: by the machine's
// name or an alias in any case, or by an address of that host (which then becomes an alias).
#include "balancer/model/reports/lb_grid_instance.h"
#include "balancer/model/reports/tests/process_fixture.h"
#include "balancer/testsupport/lb_test_resolver.h"

namespace hq::testing {
namespace {

class GridInstanceTest : public ProcessReportTest {
 protected:
  void SetUp() override {
    ProcessReportTest::SetUp();
    // m1 and m1-alias share an address, so the alias can be matched through it, while elsewhere
    // resolves to an address the machine does not have.
    resolver.hosts = {{u"m1", {"127.0.0.2"}}, {u"m1-alias", {"127.0.0.2"}}, {u"elsewhere", {"127.0.0.9"}}};
    processor.tcp = &resolver;
    build();
    // The cluster exists only once build() has run, so its definition can be marked as grid
    // launched only here.
    cluster->definition->gridLaunch = 1;
  }
  void TearDown() override {
    // A test may leave a host that no lookup takes; it is removed so that the next test, which
    // uses the same key, does not find it.
    hqKernel->hqNamedValueRemove(uuid.units, kUuid);
    ProcessReportTest::TearDown();
  }
  void leaveHost(std::u16string_view host) {
    // The size is given in bytes, two for each unit: "m1" is stored as 4.
    ASSERT_EQ(kernel.hqNamedValueSet(uuid.units, kUuid, 0, HQ_NV_TEXT, host.data(), host.size() * 2, 0, 0), HQ_OK);
  }
  bool hostLeft() {
    uint64_t size = 0;
    // Only the size is asked for, with no buffer. Any answer but "not found" counts as a host
    // still being there.
    return kernel.hqNamedValueGet(uuid.units, kUuid, HQ_NV_TEXT, nullptr, &size) != HQ_E_VALUE_NOT_FOUND;
  }
  // The machine's addresses, as its lookup would have resolved them.
  void resolveMachine() {
    machine->addresses = static_cast<HostAddress*>(pool.hqPoolAlloc(sizeof(HostAddress) * LB_MACHINE_ADDRESSES, 0));
    // Goes in as the capacity of the array and comes back as the number of addresses found.
    uint32_t count = LB_MACHINE_ADDRESSES;
    ASSERT_EQ(resolver.resolveHost(u"m1", 2, nullptr, nullptr, machine->addresses, &count, 0), HQ_OK);
    machine->addressCount = int32_t(count);
  }

  static constexpr uint32_t kUuid = uint32_t(kGuidTextLength);
  LbTestResolver resolver;
  LbUuidText uuid = lbUuidText(key);
};

// The rows share one machine, so their order matters. M1 matches the name and adds no alias;
// m1-alias matches by address and becomes alias 1; M1-ALIAS then matches that alias, so the count
// stays 1. The last two rows match nothing and add nothing.
TEST_F(GridInstanceTest, TheInstanceOnTheMachineTheGridNamed) {
  resolveMachine();
  const struct {
    const char16_t* host;
    bool found;
    int32_t aliases;
  } cases[] = {{u"M1", true, 0}, {u"m1-alias", true, 1}, {u"M1-ALIAS", true, 1}, {u"elsewhere", false, 1},
               {u"unknown", false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host, c.host + std::char_traits<char16_t>::length(c.host)));
    leaveHost(c.host);
    EXPECT_EQ(lbFindGridInstance(cluster, key), c.found ? bridge : nullptr);
    EXPECT_EQ(machine->aliasCount, c.aliases);
    // The lookup takes the host away whether or not it found an instance, so each row starts with
    // nothing left over.
    EXPECT_FALSE(hostLeft());
  }
}

TEST_F(GridInstanceTest, WithoutAHostLeftNothingIsFound) {
  EXPECT_EQ(lbFindGridInstance(cluster, key), nullptr);
}

TEST_F(GridInstanceTest, TheProcessAddOfAGridLaunchedServerRunsOnTheNamedMachine) {
  // The machine's addresses are not resolved in this test, as the name alone is enough for the
  // match.
  leaveHost(u"m1");
  EXPECT_EQ(server->lbServerAddProcess(&sink, key), HQ_OK);
  EXPECT_EQ(registered(key)->parent, bridge);
  // No host was left under this UUID, so the add is refused. Its first four bytes, 01 00 00 00,
  // print reversed as 00000001.
  const uint8_t notLeft[16] = {1};
  EXPECT_EQ(server->lbServerAddProcess(&sink, notLeft), HQ_E_INVALID_ARG);
  EXPECT_EQ(logged(u"The server process 00000001-0000-0000-0000-000000000000 could not be registered with load "
                   u"balancing."),
            1);
}

}  // namespace
}  // namespace hq::testing
