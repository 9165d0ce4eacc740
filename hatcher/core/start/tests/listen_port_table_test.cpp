// The table of ports by number beside a configuration's port list: after any run of links,
// unlinks and renumberings every number finds the port a walk along the list finds, the list
// keeps its order, and two configurations (the one a refresh frees and the one it builds) never
// see each other's ports.
#include "hatcher/core/start/listen_port_table.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/start/listen_port.h"
#include "runtime/testsupport/counting_pool.h"

namespace hq {
namespace {

using testing::CountingPool;

// The helpers are static and take the owning configuration, so the same ones can build and check a
// second configuration beside the fixture's own.
class PortTable : public ::testing::Test {
 protected:
  void SetUp() override { config.pool = &pool; }

  // Sets owner and number before the link, because the link files the port under the number it
  // already carries. A failed link is reported, yet the record is still returned.
  static ListenPort* make(HatcherConfig& owner, uint16_t number) {
    auto* port = poolNew<ListenPort>(owner.pool);
    port->config = &owner;
    port->port = number;
    EXPECT_EQ(shtcListenPortLink(&owner, port), HQ_OK);
    return port;
  }
  // Gives the reference answer: a plain search along the list that does not touch the table, so a
  // wrong table entry shows up as a difference.
  static ListenPort* walk(const HatcherConfig& owner, uint16_t number) {
    for (ListenPort* port = owner.listenPorts; port; port = port->next)
      if (port->port == number) return port;
    return nullptr;
  }
  static std::vector<ListenPort*> list(const HatcherConfig& owner) {
    std::vector<ListenPort*> ports;
    for (ListenPort* port = owner.listenPorts; port; port = port->next) ports.push_back(port);
    return ports;
  }
  // Unlinks before freeing, or the list and the table would keep pointing at freed memory. The
  // memory goes back to the pool of the port's own configuration.
  static void drop(ListenPort* port) {
    shtcListenPortUnlink(port);
    port->config->pool->hqPoolFree(port);
  }

  CountingPool pool;
  HatcherConfig config{};
};

TEST_F(PortTable, EveryNumberFindsWhatTheListWalkFinds) {
  // Numbers at the edges of the table's pages, and a few anywhere.
  std::vector<uint16_t> numbers = {0, 1, 255, 256, 257, 511, 512, 8591, 8592, 65279, 65280, 65535};
  // The fixed seed repeats the same numbers and steps on each run of a build, so a failing step
  // can be reached again.
  std::mt19937 random(26);
  for (int i = 0; i < 20; ++i) numbers.push_back(uint16_t(random()));
  std::deque<ListenPort*> model;  // the list, head first
  // Redraws until the number is not in the list, as two linked ports with one number would make
  // the lookup ambiguous. Links stop at 16 ports against 32 entries, which leaves numbers to draw.
  auto unused = [&] {
    for (;;) {
      uint16_t number = numbers[random() % numbers.size()];
      if (!walk(config, number)) return number;
    }
  };
  for (int step = 0; step < 2000; ++step) {
    const uint32_t choice = random() % 4;
    // Choices 0 and 1 link while fewer than 16 ports exist, and an empty list links whatever was
    // drawn, so the modulo below never divides by zero. Choice 2 drops; choice 3, or 0 and 1 at
    // the limit, renumbers.
    if (model.size() < numbers.size() / 2 && (choice < 2 || model.empty())) {
      model.push_front(make(config, unused()));
    } else if (choice == 2) {
      const size_t at = random() % model.size();
      drop(model[at]);
      model.erase(model.begin() + long(at));
    } else {
      // The model is left untouched here: a renumbered port must keep its place in the list.
      ASSERT_EQ(shtcListenPortRenumber(model[random() % model.size()], unused()), HQ_OK);
    }
    ASSERT_EQ(list(config), std::vector<ListenPort*>(model.begin(), model.end())) << "step " << step;
    for (uint16_t number : numbers) ASSERT_EQ(shtcListenPortFind(&config, number), walk(config, number)) << number;
  }
  while (!model.empty()) {
    drop(model.back());
    model.pop_back();
  }
  EXPECT_EQ(config.listenPorts, nullptr);
  for (uint16_t number : numbers) EXPECT_EQ(shtcListenPortFind(&config, number), nullptr);
}

TEST_F(PortTable, PortThatIsNotLinkedIsLeftAlone) {
  ListenPort* kept = make(config, 8591);
  ListenPort* gone = make(config, 8592);
  drop(gone);
  auto* never = poolNew<ListenPort>(&pool);
  never->config = &config;
  never->port = 8591;
  // This record carries the same number and owner as the linked one, so an unlink that went by
  // number alone would take out the wrong port.
  shtcListenPortUnlink(never);
  EXPECT_EQ(list(config), std::vector<ListenPort*>{kept});
  EXPECT_EQ(shtcListenPortFind(&config, 8591), kept);
  pool.hqPoolFree(never);
}

TEST_F(PortTable, ConnectBackPortLearnsItsNumber) {
  // Number 0 holds the place until the real number is known; the renumbering must then clear the
  // entry for 0, fill the new one and update the record itself.
  ListenPort* callback = make(config, 0);
  ASSERT_EQ(shtcListenPortRenumber(callback, 40123), HQ_OK);
  EXPECT_EQ(shtcListenPortFind(&config, 0), nullptr);
  EXPECT_EQ(shtcListenPortFind(&config, 40123), callback);
  EXPECT_EQ(callback->port, 40123);
}

TEST_F(PortTable, RefreshedConfigurationSeesOnlyItsOwnPorts) {
  CountingPool newerPool;
  HatcherConfig newer{};
  newer.pool = &newerPool;
  ListenPort* old = make(config, 8591);
  ListenPort* oldOnly = make(config, 8592);
  ListenPort* fresh = make(newer, 8591);
  EXPECT_EQ(shtcListenPortFind(&config, 8591), old);
  EXPECT_EQ(shtcListenPortFind(&newer, 8591), fresh);
  EXPECT_EQ(shtcListenPortFind(&newer, 8592), nullptr);
  drop(old);
  drop(oldOnly);
  EXPECT_EQ(shtcListenPortFind(&newer, 8591), fresh);
  drop(fresh);
}

TEST_F(PortTable, NoMemoryForAPageLeavesTheListAsItWas) {
  ListenPort* first = make(config, 8591);
  auto* port = poolNew<ListenPort>(&pool);
  port->config = &config;
  port->port = 40000;  // another page
  // Armed only after the record itself is allocated, so that the failure hits the link, and armed
  // again for the renumbering below.
  pool.failAllocation(1);
  EXPECT_EQ(shtcListenPortLink(&config, port), HQ_E_NOMEM);
  pool.failAllocation(1);
  EXPECT_EQ(shtcListenPortRenumber(first, 40000), HQ_E_NOMEM);
  EXPECT_EQ(list(config), std::vector<ListenPort*>{first});
  EXPECT_EQ(shtcListenPortFind(&config, 8591), first);
  EXPECT_EQ(shtcListenPortFind(&config, 40000), nullptr);
  pool.hqPoolFree(port);
}

}  // namespace
}  // namespace hq
