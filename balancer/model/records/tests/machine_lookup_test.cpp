// Finding or making the machine of a host name: this host under its names and aliases, other
// machines by name or by a shared address, at most 24 addresses, failures that leave nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_machines.h"
#include "balancer/model/records/tests/peer_test_support.h"

namespace hq::testing {
namespace {

// Resolves the names it was told, each to IPv4 addresses; compares family and address.
class TableResolver final : public TcpIpService {
 public:
  Status getVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  Status getApiVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  void destroy() override {}
  Status hostNameOfAddress(const char16_t*, uint32_t, char16_t*, uint32_t*, uint32_t) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status localHostName(char16_t*, uint32_t*, uint32_t) override { return HQ_E_NOT_SUPPORTED; }
  Status addressText(const HostAddress*, char16_t*, uint32_t*) override { return HQ_E_NOT_SUPPORTED; }
  Status resolveHost(const char16_t* name, uint32_t length, char16_t*, uint32_t*, HostAddress* addresses,
                     uint32_t* inOutCount, uint32_t) override {
    std::u16string key(name, length);
    for (char16_t& unit : key) unit = static_cast<char16_t>(unit < 128 ? std::tolower(unit) : unit);
    asked.push_back(key);
    auto found = table.find(key);
    if (found == table.end()) return HQ_E_HOST_UNRESOLVED;
    uint32_t count = 0;
    for (const std::string& text : found->second) {
      if (count == *inOutCount) break;
      HostAddress address{};
      auto* in = reinterpret_cast<sockaddr_in*>(address.bytes);
      in->sin_family = AF_INET;
      in->sin_port = htons(static_cast<uint16_t>(1000 + count));  // never compared
      inet_pton(AF_INET, text.c_str(), &in->sin_addr);
      addresses[count++] = address;
    }
    *inOutCount = count;
    return HQ_OK;
  }
  uint8_t sameAddress(const HostAddress* a, const HostAddress* b) override {
    auto* x = reinterpret_cast<const sockaddr_in*>(a->bytes);
    auto* y = reinterpret_cast<const sockaddr_in*>(b->bytes);
    return x->sin_family == y->sin_family && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }

  std::map<std::u16string, std::vector<std::string>> table;
  std::vector<std::u16string> asked;
};

class MachineLookupTest : public PeerModelTest {
 protected:
  void SetUp() override {
    PeerModelTest::SetUp();
    processor.tcp = &resolver;
    resolver.table = {{u"localhost", {"127.0.0.1"}},
                      {u"hatch-a", {"127.0.0.2"}},
                      {u"hatch-a.example", {"127.0.0.2"}},
                      {u"peer-b", {"127.0.0.3"}},
                      {u"peer-b.example", {"10.0.0.9", "127.0.0.3"}},
                      {u"peer-c", {"127.0.0.4"}}};
    localNames[0] = text(u"hatch-a");
    localNames[1] = text(u"hatch-a.example");
    processor.localHostNames = localNames;
    processor.localHostNameCount = 2;
  }
  void TearDown() override {
    for (LbMachine* machine : processor.machines) lbMachineDestroy(machine);
    processor.machines.free(&pool);
    for (LbText* owned : {&localNames[0], &localNames[1], &processor.localAlias, &processor.dnsMatch,
                          &processor.hostKnownBy})
      lbPoolTextFree(&pool, owned);
    processor.localHostNames = nullptr;
    processor.localHostNameCount = 0;
    processor.tcp = nullptr;
    PeerModelTest::TearDown();
  }

  LbText text(std::u16string_view value) {
    LbText out;
    EXPECT_EQ(lbPoolTextCopy(&pool, value.data(), value.size(), &out), HQ_OK);
    return out;
  }
  LbMachine* lookup(std::u16string_view name, Status expected = HQ_OK) {
    LbMachine* machine = nullptr;
    EXPECT_EQ(lbMachineLookup(&processor, nullptr, &sink, name.data(), name.size(), &machine), expected)
        << std::string(name.begin(), name.end());
    return machine;
  }
  std::vector<std::u16string> debugTexts() {
    std::vector<std::u16string> out;
    for (const LogRecord& record : initLogger.records)
      if (record.level == LOG_DEBUG) out.push_back(record.text);
    return out;
  }

  TableResolver resolver;
  LbText localNames[2];
};

TEST_F(MachineLookupTest, LocalhostInCapitalsTwiceIsOneLocalMachine) {
  LbMachine* first = lookup(u"LOCALHOST");
  LbMachine* second = lookup(u"localhost");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->local, 1);
  EXPECT_EQ(textOf(first->name), u"LOCALHOST");
  EXPECT_EQ(first->name.text[first->name.length], u'\0');
  EXPECT_EQ(processor.machines.count, 1);
  EXPECT_EQ(processor.localAlias.text, nullptr);
}

TEST_F(MachineLookupTest, EveryLocalNameIsTheOneLocalMachine) {
  LbMachine* machine = lookup(u"hatch-a");
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(lookup(u"HATCH-A.example"), machine);
  EXPECT_EQ(lookup(u"localhost"), machine);
  EXPECT_EQ(machine->local, 1);
}

TEST_F(MachineLookupTest, WithDnsNameTheLocalMachineIsNamedByTheFirstLocalName) {
  processor.dnsNameSet = 1;
  LbMachine* machine = lookup(u"LocalHost");
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(textOf(machine->name), u"hatch-a");
  EXPECT_EQ(textOf(processor.localAlias), u"LocalHost");
  EXPECT_EQ(resolver.asked, (std::vector<std::u16string>{u"hatch-a"}));
}

TEST_F(MachineLookupTest, ANameResolvingToAKnownAddressIsThatMachine) {
  LbMachine* known = lookup(u"peer-b");
  ASSERT_NE(known, nullptr);
  EXPECT_EQ(lookup(u"peer-b.example"), known);
  EXPECT_EQ(known->aliasCount, 0);
  EXPECT_EQ(textOf(known->name), u"peer-b");
  EXPECT_EQ(messages(initLogger, LB_MSG_HOST_ALIAS_ACCEPTED),
            (std::vector<Logged>{{LOG_WARN, u" peer-b.example peer-b"}}));
  EXPECT_NE(lookup(u"peer-c"), known);
  EXPECT_EQ(lookup(u"PEER-C"), processor.machines[1]);
  EXPECT_EQ(processor.machines.count, 2);
}

TEST_F(MachineLookupTest, HostKnownByRenamesTheLocalMachineAndResolvesNothing) {
  processor.hostKnownBy = text(u"alias-a");
  LbMachine* machine = lookup(u"hatch-a");
  ASSERT_NE(machine, nullptr);
  resolver.asked.clear();
  EXPECT_EQ(lookup(u"ALIAS-A"), machine);
  EXPECT_EQ(textOf(machine->name), u"alias-a");
  EXPECT_EQ(textOf(processor.localAlias), u"ALIAS-A");
  EXPECT_TRUE(resolver.asked.empty());
  EXPECT_EQ(machine->addressCount, 1);
  EXPECT_EQ(debugTexts(), (std::vector<std::u16string>{
                              u"Load Balancing is accepting alias-a as an alias for local host name "
                              u"hatch-a due to hostKnownBy option being set."}));
}

TEST_F(MachineLookupTest, HostKnownByFirstMakesTheLocalMachineUnderThatName) {
  processor.hostKnownBy = text(u"alias-a");
  LbMachine* machine = lookup(u"alias-a");
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(machine->local, 1);
  EXPECT_EQ(machine->addressCount, 0);
  EXPECT_EQ(lookup(u"localhost"), machine);
}

TEST_F(MachineLookupTest, DnsMatchMakesTheNameThisHost) {
  processor.dnsMatch = text(u"www.example");
  LbMachine* machine = lookup(u"WWW.example");
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(machine->local, 1);
  EXPECT_EQ(textOf(machine->name), u"hatch-a");
  EXPECT_EQ(textOf(processor.localAlias), u"WWW.example");
  EXPECT_EQ(debugTexts(), (std::vector<std::u16string>{
                              u"Load Balancing is accepting www.example as an alias for local host name "
                              u"hatch-a due to dnsMatch option being set."}));
  // The alias is accepted once: a later one leaves it.
  processor.dnsNameSet = 1;
  EXPECT_EQ(lookup(u"localhost"), machine);
  EXPECT_EQ(textOf(processor.localAlias), u"WWW.example");
}

TEST_F(MachineLookupTest, AnUnknownNameIsReportedAndMakesNoMachine) {
  EXPECT_EQ(lookup(u"nowhere", HQ_E_HOST_UNRESOLVED), nullptr);
  EXPECT_EQ(processor.machines.count, 0);
  EXPECT_EQ(messages(initLogger, LB_MSG_HOST_ALIAS_LOOKUP), (std::vector<Logged>{{LOG_WARN, u" nowhere"}}));
}

TEST_F(MachineLookupTest, AMachineKeepsAtMost24Addresses) {
  std::vector<std::string> many;
  for (int i = 1; i <= 30; ++i) many.push_back("10.1.0." + std::to_string(i));
  resolver.table[u"wide"] = many;
  LbMachine* machine = lookup(u"wide");
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(machine->addressCount, LB_MACHINE_ADDRESSES);
  resolver.table[u"late"] = {"10.1.0.30"};
  EXPECT_NE(lookup(u"late"), machine);
  resolver.table[u"early"] = {"10.1.0.24"};
  EXPECT_EQ(lookup(u"early"), machine);
}

TEST_F(MachineLookupTest, AFailedAllocationLeavesNoMachineBehind) {
  for (uint64_t n = 1;; ++n) {
    ASSERT_LT(n, 20u);
    size_t before = pool.live();
    pool.failAllocation(n);
    LbMachine* machine = nullptr;
    Status status = lbMachineLookup(&processor, nullptr, &sink, u"peer-b", 6, &machine);
    pool.failAllocation(0);
    if (status == HQ_OK) break;
    EXPECT_EQ(status, HQ_E_NOMEM);
    EXPECT_EQ(machine, nullptr);
    EXPECT_EQ(processor.machines.count, 0);
    EXPECT_LE(pool.live(), before + 1) << n;  // a grown array keeps its block
  }
  EXPECT_EQ(processor.machines.count, 1);
}

}  // namespace
}  // namespace hq::testing
