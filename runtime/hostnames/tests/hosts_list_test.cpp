/*
 * Checks the host-name list that hqRuxHostsList builds, against a fake TCP service filled with
 * fixed forward and reverse names. The table-driven cases pass a server record, then read the list
 * from the record and the lookups made for it from the fake. The failure tests pass no record but
 * the service, pool and out cells directly, and check the status, the logged text and that nothing
 * stays allocated. Both start from the machine that describeBox() sets up.
 */
#include "runtime/hostnames/hosts_list.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/hostnames/tests/fake_tcp_service.h"
#include "runtime/testsupport/counting_pool.h"
#include "runtime/testsupport/recording_logger.h"

namespace hq {
namespace {

using testing::CountingPool;
using testing::FakeHost;
using testing::FakeTcpService;
using testing::RecordingLogger;

// The runtime table of a server: its server values, and the service it hands out.
class FakeServerTable final : public RuxServerTable {
 public:
  // The text handed out points into the map, so it stays valid only while that entry is left
  // alone; the length counts UTF-16 units without the terminator.
  Status serverValue(const char16_t* name, uint32_t length, RuxServerValue* out) override {
    auto found = values.find(std::u16string(name, length));
    if (found == values.end()) return HQ_E_VALUE_NOT_FOUND;
    *out = {found->second.data(), static_cast<uint32_t>(found->second.size())};
    return HQ_OK;
  }
  TcpIpService* tcpService(MemPool*, Logger*) override {
    ++serviceRequests;
    return tcp;
  }
  std::map<std::u16string, std::u16string> values;
  TcpIpService* tcp = nullptr;
  int serviceRequests = 0;
};

// Copies a list into strings and checks its shape on the way: each text has a NUL right after its
// length, and both arrays hold one more cell than count, a null text and a zero length. A null
// texts is accepted only with a count of 0, since the loop reads through it.
std::vector<std::u16string> listed(uint32_t count, char16_t** texts, uint32_t* lengths) {
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(texts[i][lengths[i]], u'\0');
    out.emplace_back(texts[i], lengths[i]);
  }
  if (texts) {
    EXPECT_EQ(texts[count], nullptr);
    EXPECT_EQ(lengths[count], 0u);
  }
  return out;
}

// A machine "box": its canonical name, a second address whose reverse name is an alias, and the
// localhost addresses, one of them shared with the host name.
void describeBox(FakeTcpService& tcp) {
  tcp.hosts[u"box"] = {u"box.example.test", {"10.0.0.5", "10.0.0.6"}};
  tcp.hosts[u"Box.Example.Test"] = {u"box.example.test", {"10.0.0.5"}};
  tcp.hosts[u"localhost"] = {u"localhost", {"127.0.0.1", "::1", "10.0.0.5"}};
  tcp.hosts[u"(machine)"] = {u"", {"127.0.0.1", "192.168.1.9"}};
  tcp.reverse["10.0.0.5"] = u"BOX.example.test";  // the canonical name in another case
  tcp.reverse["10.0.0.6"] = u"alias.example.test";
  tcp.reverse["127.0.0.1"] = u"localhost";
  tcp.reverse["192.168.1.9"] = u"box";
}

struct ListCase {
  const char* what;
  const char16_t* serviceName;
  const char16_t* callerHost;  // null: none
  const char16_t* dnsName;     // null: no DNSNAME server value
  std::vector<std::u16string> list;
  // The names looked up forward, in order, which shows the lookups that were left out as well as
  // those made.
  std::vector<std::u16string> resolved;
};

const ListCase kListCases[] = {
    {"service name", u"box", nullptr, nullptr,
     {u"box.example.test", u"box", u"alias.example.test", u"10.0.0.5", u"10.0.0.6", u"127.0.0.1", u"::1"},
     {u"box", u"localhost"}},
    {"DNSNAME after the first name", u"box", nullptr, u"svc.example.test",
     {u"box.example.test", u"svc.example.test", u"box", u"alias.example.test", u"10.0.0.5", u"10.0.0.6",
      u"127.0.0.1", u"::1"},
     {u"box", u"localhost"}},
    {"caller's name: no localhost lookup", u"unused", u"box", nullptr,
     {u"box.example.test", u"box", u"alias.example.test", u"10.0.0.5", u"10.0.0.6"},
     {u"box"}},
    {"canonical name equal but for case", u"Box.Example.Test", nullptr, nullptr,
     {u"Box.Example.Test", u"10.0.0.5", u"127.0.0.1", u"::1"},
     {u"Box.Example.Test", u"localhost"}},
    {"service says LOCALHOST", u"LOCALHOST", nullptr, u"svc.example.test",
     {u"LOCALHOST", u"box", u"127.0.0.1", u"192.168.1.9"},
     {u"(machine)"}},
    {"DNSNAME localhost", u"box", nullptr, u"LocalHost",
     {u"localhost", u"box", u"127.0.0.1", u"192.168.1.9"},
     {u"(machine)"}},
};

class HostsList : public ::testing::TestWithParam<ListCase> {};

TEST_P(HostsList, NamesFirstThenAddressesEachOnce) {
  const ListCase& c = GetParam();
  FakeTcpService tcp;
  describeBox(tcp);
  tcp.localName = c.serviceName;
  FakeServerTable table;
  table.tcp = &tcp;
  if (c.dnsName) table.values[u"DNSNAME"] = c.dnsName;
  CountingPool pool;
  RuxServerRecord record{&table, &pool};
  RecordingLogger logger;
  std::u16string host = c.callerHost ? c.callerHost : u"";
  // With a record given, the service, pool and out cells are passed as null, and the list is read
  // from the record.
  ASSERT_EQ(hqRuxHostsList(&record, nullptr, nullptr, &logger, c.callerHost ? host.data() : nullptr, host.size(),
                           nullptr, nullptr, nullptr),
            HQ_OK);
  EXPECT_EQ(listed(record.hostCount, record.hostTexts, record.hostLengths), c.list) << c.what;
  EXPECT_EQ(tcp.resolved, c.resolved) << c.what;

  // The record keeps its list: a second call looks nothing up.
  int lookups = tcp.lookups;
  char16_t** texts = record.hostTexts;
  // No caller's name is passed here, even in the case where the first call had one, and the same
  // array must still be in the record.
  EXPECT_EQ(hqRuxHostsList(&record, nullptr, nullptr, &logger, nullptr, 0, nullptr, nullptr, nullptr), HQ_OK);
  EXPECT_EQ(tcp.lookups, lookups);
  EXPECT_EQ(record.hostTexts, texts);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostsList, ::testing::ValuesIn(kListCases));

class HostsListFailure : public ::testing::Test {
 protected:
  HostsListFailure() { describeBox(tcp); }

  Status list() {
    // Starts the out cells with values that are neither zero nor null, so that expectCleared()
    // passes only if the call itself reset them.
    count = 7;
    texts = reinterpret_cast<char16_t**>(&count);
    lengths = &count;
    return hqRuxHostsList(nullptr, &tcp, &pool, &logger, nullptr, 0, &count, &texts, &lengths);
  }
  void expectCleared() {
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(texts, nullptr);
    EXPECT_EQ(lengths, nullptr);
    EXPECT_EQ(pool.live(), 0u);
  }

  FakeTcpService tcp;
  CountingPool pool;
  RecordingLogger logger;
  uint32_t count = 0;
  char16_t** texts = nullptr;
  uint32_t* lengths = nullptr;
};

TEST_F(HostsListFailure, NoLocalHostName) {
  tcp.localNameStatus = HQ_E_HOST_UNRESOLVED;
  EXPECT_EQ(list(), HQ_E_HOST_UNRESOLVED);
  expectCleared();
  ASSERT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(logger.records[0].level, static_cast<uint32_t>(LOG_ERROR));
  EXPECT_EQ(logger.records[0].text, u"The local host name could not be read: status 0x803fd007.");
}

TEST_F(HostsListFailure, HostNameDoesNotResolve) {
  tcp.hosts.erase(u"box");
  EXPECT_EQ(list(), HQ_E_HOST_UNRESOLVED);
  expectCleared();
  ASSERT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(logger.records[0].text, u"The host name box could not be resolved: status 0x803fd007.");
}

TEST_F(HostsListFailure, AnAddressWithoutTextEndsTheList) {
  tcp.hosts[u"box"].addresses.push_back("!broken");
  EXPECT_EQ(list(), HQ_E_INVALID_ARG);
  expectCleared();
}

// A failed lookup for localhost is no error: the call returns HQ_OK with the name alone and logs
// at debug level, unlike the failed lookup of box above.
TEST_F(HostsListFailure, LocalhostLookupFailuresGoOn) {
  tcp.localName = u"localhost";
  tcp.hosts[u"(machine)"].status = HQ_E_HOST_UNRESOLVED;
  ASSERT_EQ(list(), HQ_OK);
  EXPECT_EQ(listed(count, texts, lengths), std::vector<std::u16string>{u"localhost"});
  ASSERT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(logger.records[0].level, static_cast<uint32_t>(LOG_DEBUG));
  EXPECT_EQ(logger.records[0].text, u"dnsName value lookup for localhost returned status 0x803fd007, proceeding...");
  // Without a record the caller owns the result: each text, here just one, and both arrays go back
  // to the pool separately.
  pool.hqPoolFree(texts[0]);
  pool.hqPoolFree(texts);
  pool.hqPoolFree(lengths);
}

// Both calls are refused before any lookup is made.
TEST_F(HostsListFailure, MissingOutCellOrService) {
  EXPECT_EQ(hqRuxHostsList(nullptr, &tcp, &pool, &logger, nullptr, 0, &count, nullptr, &lengths), HQ_E_INVALID_ARG);
  EXPECT_EQ(hqRuxHostsList(nullptr, nullptr, &pool, &logger, nullptr, 0, &count, &texts, &lengths), HQ_E_INVALID_ARG);
  EXPECT_EQ(tcp.lookups, 0);
}

TEST_F(HostsListFailure, OutOfMemoryAnywhereLeavesNothing) {
  // Fails the first allocation, then the second, and so on, until n is beyond the last one the
  // call makes and it succeeds, so that each allocation gets its turn to fail.
  for (uint64_t n = 1;; ++n) {
    pool.failAllocation(n);
    Status status = list();
    if (status == HQ_OK) break;
    EXPECT_EQ(status, HQ_E_NOMEM);
    expectCleared();
  }
  pool.failAllocation(0);
  EXPECT_EQ(count, 7u);
}

}  // namespace
}  // namespace hq
