// The Server Hatcher's configuration cycle on the real listener: start, refresh from a rewritten
// file, a refresh that finds the gate taken, failed loads that leave nothing serving, and the
// statistics items the start and the load register.
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/operator/operator_admin.h"
#include "hatcher/core/tests/started_hatcher.h"
#include "hatcher/core/start/usage_version.h"

namespace hq::testing {
namespace {

struct Reading {
  std::u16string name;
  int64_t count;
  std::u16string text;  // "(none)" when the cell holds none
};

class Readings final : public StatisticsReader {
 public:
  void item(const StatisticsReading& r) override {
    seen.push_back({std::u16string(r.name, r.nameLength), r.count,
                    r.text ? std::u16string(r.text, r.textLength) : u"(none)"});
  }
  std::vector<Reading> seen;
};

// A socket holding a port, as another program would.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 1);
  }
  ~PortHolder() { close(fd_); }

 private:
  int fd_;
};

class HatcherCycleTest : public StartedHatcher {
 protected:
  std::vector<Reading> readItems(const char16_t* category, uint32_t length) {
    Readings readings;
    EXPECT_EQ(state.statistics->listItems(component.compRef, &context, category, length, &readings), HQ_OK);
    return readings.seen;
  }
  Status refresh() { return shtcRefresh(&component, &context); }
  // What a refresh does, without its stop of the whole program when the load fails.
  Status reload() {
    state.refreshGate->hqLockAcquire(1, 1);
    if (state.config) {
      EXPECT_EQ(state.config->destroy(state.config), HQ_OK);
    }
    Status status = shtcConfigLoad(&state, &context);
    state.refreshGate->hqLockRelease();
    return status;
  }
};

TEST_F(HatcherCycleTest, CounterItemsAreRegisteredInRunsReadLiveAndRemovedAtTeardown) {
  writeConfig(hatcherLdif(claimedPort(), {}));
  // Items 0, 1 and 3 defined, 2 and 4 absent: two runs.
  StatisticsItem* items = state.counterItems;
  const char16_t* names[] = {u"Running", u"Launched", nullptr, u"Abandoned", nullptr};
  std::atomic<uint64_t>* cells[] = {&state.serversRunning, &state.serversLaunched, nullptr,
                                    &state.abandonedRunning, nullptr};
  for (int i = 0; i < 5; ++i) {
    if (!names[i]) continue;
    items[i].name = const_cast<char16_t*>(names[i]);
    items[i].nameLength = std::char_traits<char16_t>::length(names[i]);
    items[i].kind = HQ_ITEM_COUNT;
    items[i].flagA = HQ_ITEM_FLAG_COUNTER_CELL;
    items[i].value = cells[i];
  }
  ASSERT_EQ(start(), HQ_OK);
  state.serversLaunched.fetch_add(3);
  state.abandonedRunning.fetch_add(1);

  std::vector<Reading> counters = readItems(u"Counters", 8);
  ASSERT_EQ(counters.size(), 3u);
  EXPECT_EQ(counters[0].name, u"Abandoned");
  EXPECT_EQ(counters[0].count, 1);
  EXPECT_EQ(counters[1].name, u"Launched");
  EXPECT_EQ(counters[1].count, 3);
  EXPECT_EQ(counters[2].name, u"Running");
  EXPECT_EQ(counters[2].count, 0);

  stop();
  // The test still holds the reference: the items left because the teardown removed them.
  EXPECT_TRUE(readItems(u"Counters", 8).empty());
}

TEST_F(HatcherCycleTest, UsageVersionItemFollowsTheConfigurationAndIsDefinedOnce) {
  writeConfig(hatcherLdif(claimedPort(), {}));
  ASSERT_EQ(start(), HQ_OK);
  auto usageVersion = [&]() -> std::u16string {
    for (const Reading& r : readItems(u"Information", 11))
      if (r.name == u"SRVHATCH.UsageVersion") return r.text;
    return u"(no item)";
  };
  state.config->usageVersion = 999999;
  ASSERT_EQ(shtcUsageVersionDefine(state.config, &context), HQ_OK);
  EXPECT_EQ(usageVersion(), u"(no item)");

  state.config->usageVersion = 1002003;
  ASSERT_EQ(shtcUsageVersionDefine(state.config, &context), HQ_OK);
  EXPECT_EQ(usageVersion(), u"1002003");

  // The teardown withdraws the text but the item stays; the next definition reuses it (a second
  // registration would be refused by the runtime and reset the context).
  shtcUsageVersionClear(&state);
  EXPECT_EQ(usageVersion(), u"(none)");
  state.config->usageVersion = 1000000;
  context.resultCode = 0x1234;
  ASSERT_EQ(shtcUsageVersionDefine(state.config, &context), HQ_OK);
  EXPECT_EQ(context.resultCode, 0x1234u);
  EXPECT_EQ(usageVersion(), u"1000000");
}

TEST_F(HatcherCycleTest, RefreshRereadsTheFileAndMovesThePorts) {
  uint16_t uuid = claimedPort(), kept = claimedPort(), dropped = claimedPort(), added = claimedPort();
  writeConfig(hatcherLdif(uuid, {kept, dropped}));
  ASSERT_EQ(start(), HQ_OK);
  ASSERT_TRUE(acceptingOnLoopback(kept) && acceptingOnLoopback(dropped) && acceptingOnLoopback(uuid));
  ASSERT_FALSE(acceptingOnLoopback(added));
  double generation = state.generation;

  writeConfig(hatcherLdif(uuid, {kept, added}));
  ASSERT_EQ(refresh(), HQ_OK);
  EXPECT_TRUE(acceptingOnLoopback(kept));
  EXPECT_TRUE(acceptingOnLoopback(added));
  EXPECT_TRUE(acceptingOnLoopback(uuid));
  EXPECT_FALSE(acceptingOnLoopback(dropped));
  EXPECT_NE(state.generation, generation);
  EXPECT_EQ(component.refresh.load(), 0u);

  stop();
  for (uint16_t port : {uuid, kept, added}) EXPECT_FALSE(acceptingOnLoopback(port)) << port;
}

TEST_F(HatcherCycleTest, RefreshWhileAnotherHoldsTheGateChangesNothing) {
  uint16_t uuid = claimedPort(), first = claimedPort(), second = claimedPort();
  writeConfig(hatcherLdif(uuid, {first}));
  ASSERT_EQ(start(), HQ_OK);
  HatcherConfig* before = state.config;
  double generation = state.generation;
  writeConfig(hatcherLdif(uuid, {second}));

  // Another refresh, on another thread, holds the gate until this one has tried.
  std::promise<void> held, tried;
  std::thread other([&] {
    state.refreshGate->hqLockAcquire(1, 1);
    held.set_value();
    tried.get_future().wait();
    state.refreshGate->hqLockRelease();
  });
  held.get_future().wait();
  Status status = refresh();
  tried.set_value();
  other.join();
  EXPECT_EQ(status, HQ_OK);

  EXPECT_EQ(state.config, before);
  EXPECT_EQ(state.generation, generation);
  EXPECT_TRUE(acceptingOnLoopback(first));
  EXPECT_FALSE(acceptingOnLoopback(second));
  EXPECT_EQ(component.refresh.load(), 0u);
}

TEST_F(HatcherCycleTest, FailedLoadLeavesNoConfigurationAndTheNextLoadServes) {
  uint16_t uuid = claimedPort(), bridge = claimedPort(), taken = claimedPort();
  writeConfig(hatcherLdif(uuid, {bridge}));
  ASSERT_EQ(start(), HQ_OK);
  {
    PortHolder holder(taken);
    writeConfig(hatcherLdif(uuid, {bridge, taken}));
    EXPECT_NE(reload(), HQ_OK);
    // Nothing of the half-built configuration is left for a protocol handler to find.
    EXPECT_EQ(state.config, nullptr);
    EXPECT_FALSE(acceptingOnLoopback(uuid));
    EXPECT_FALSE(acceptingOnLoopback(bridge));
  }
  writeConfig(hatcherLdif(uuid, {bridge}));
  ASSERT_EQ(reload(), HQ_OK);
  ASSERT_NE(state.config, nullptr);
  EXPECT_TRUE(acceptingOnLoopback(uuid));
  EXPECT_TRUE(acceptingOnLoopback(bridge));
}

TEST_F(HatcherCycleTest, FailedFirstLoadLeavesTheComponentWithoutStateOrTables) {
  uint16_t uuid = claimedPort(), taken = claimedPort();
  PortHolder holder(taken);
  writeConfig(hatcherLdif(uuid, {taken}));
  EXPECT_NE(start(), HQ_OK);
  EXPECT_EQ(component.state, nullptr);
  EXPECT_EQ(state.config, nullptr);
  EXPECT_EQ(state.launchedServers, nullptr);
  EXPECT_EQ(state.childObjects, nullptr);
  EXPECT_EQ(state.workQueue, nullptr);
  EXPECT_FALSE(acceptingOnLoopback(uuid));
}

}  // namespace
}  // namespace hq::testing
