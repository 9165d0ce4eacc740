// The server list of a port and its index by id: servers keep the order they joined in wherever
// one leaves, a crowded port answers the duplicate test as a walk along its list would, under any
// case, and a port's teardown leaves nothing of the index behind.
#include "hatcher/config/port_servers.h"

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "hatcher/config/pool_record.h"
#include "hatcher/config/tests/config_fixture.h"
#include "runtime/unicode/case_map.h"

namespace hq::testing {
namespace {

class PortServers : public ConfigFixture {
 protected:
  static std::vector<ServerDef*> list(const ListenPort* port) {
    std::vector<ServerDef*> servers;
    for (ServerDef* def = port->servers; def; def = def->next) servers.push_back(def);
    return servers;
  }
  // The duplicate test as a walk along the list answers it.
  static const ServerDef* walk(const ListenPort* port, const std::u16string& id, const ServerDef* except) {
    for (const ServerDef* def = port->servers; def; def = def->next)
      if (def != except && def->commands && hqStrEqualNoCase16(def->id, def->idLength, id.data(), id.size()))
        return def;
    return nullptr;
  }
  static const ServerDef* find(const ListenPort* port, const std::u16string& id, const ServerDef* except = nullptr) {
    return shtcPortLaunchableServer(port, id.data(), id.size(), except);
  }
  // Takes a server off its port and destroys it, as the toss of an invalid server does.
  static void leave(ServerDef* def) {
    shtcPortServerRemove(def->listenPort, def);
    def->destroy(def);
  }
  static std::u16string id(int n) {
    std::string text = "Server" + std::to_string(n);
    return std::u16string(text.begin(), text.end());
  }
};

TEST_F(PortServers, OrderAndDuplicateTestHoldWhereverServersJoinAndLeave) {
  ListenPort* port = addListenPort(8591);
  std::deque<ServerDef*> model;
  std::mt19937 random(8);
  int named = 0;
  // From an empty port through the list-searched sizes to several regrowths of the index, then
  // down again and up again.
  for (int step = 0; step < 1500; ++step) {
    const bool join = step < 200 || (step < 1000 ? random() % 3 != 0 : random() % 3 == 0);
    if (join || model.empty()) {
      model.push_back(addServer(port, id(named++ % 120).c_str()));  // ids come back: duplicates
    } else {
      const size_t at = random() % model.size();
      leave(model[at]);
      model.erase(model.begin() + long(at));
    }
    ASSERT_EQ(list(port), std::vector<ServerDef*>(model.begin(), model.end())) << "step " << step;
    ASSERT_EQ(port->lastServer, model.empty() ? nullptr : model.back());
    if (step % 25 != 0) continue;
    for (int n = 0; n < 120; ++n) {
      std::u16string upper = id(n);
      hqStrUpper16(upper.data(), upper.size());
      const ServerDef* first = walk(port, id(n), nullptr);
      ASSERT_EQ(find(port, upper) != nullptr, first != nullptr) << n;
      ASSERT_EQ(find(port, id(n), first) != nullptr, walk(port, id(n), first) != nullptr) << n;
    }
  }
  ASSERT_EQ(port->destroy(port), HQ_OK);
  EXPECT_EQ(config.serverDefCount, 0);
}

TEST_F(PortServers, DuplicateTestSkipsTheServerItselfAndServersWithoutCommand) {
  for (int crowd : {0, 40}) {  // searched along the list, then through the index
    ListenPort* port = addListenPort(uint16_t(8600 + crowd));
    for (int n = 0; n < crowd; ++n) addServer(port, id(1000 + n).c_str());
    ServerDef* first = addServer(port, u"Workspace");
    EXPECT_EQ(find(port, u"WORKSPACE"), first) << crowd;
    EXPECT_EQ(find(port, u"workspace", first), nullptr) << crowd;
    ServerDef* second = addServer(port, u"workSPACE");
    EXPECT_EQ(find(port, u"Workspace", first), second) << crowd;
    ServerCommand* command = second->commands;
    second->commands = nullptr;  // between the release of its commands and its new one
    EXPECT_EQ(find(port, u"Workspace", first), nullptr) << crowd;
    second->commands = command;
    leave(first);
    EXPECT_EQ(find(port, u"workspace"), second) << crowd;
    EXPECT_EQ(find(port, u"workspace", second), nullptr) << crowd;
    EXPECT_EQ(find(port, u"Workspace2"), nullptr) << crowd;
    ASSERT_EQ(port->destroy(port), HQ_OK);
  }
}

TEST_F(PortServers, ServerRenamedOnThePortIsFoundUnderItsNewId) {
  for (int crowd : {0, 40}) {
    ListenPort* port = addListenPort(uint16_t(8700 + crowd));
    for (int n = 0; n < crowd; ++n) addServer(port, id(n).c_str());
    ServerDef* def = addServer(port, u"Before");
    poolRelease(&configPool, def->id);
    def->id = poolTextCopy(&configPool, u"After", 5);
    def->idLength = 5;
    shtcPortServerRenamed(port, def);
    EXPECT_EQ(find(port, u"after"), def) << crowd;
    EXPECT_EQ(find(port, u"before"), nullptr) << crowd;
    leave(def);
    EXPECT_EQ(find(port, u"after"), nullptr) << crowd;
    ASSERT_EQ(port->destroy(port), HQ_OK);
  }
}

TEST_F(PortServers, DefinitionNotOnTheListOnlyLosesItsPort) {
  ListenPort* port = addListenPort(8591);
  ServerDef* on = addServer(port, u"On");
  ServerDef* off = addServer(nullptr, u"Off");
  off->listenPort = port;  // the parse points a definition at its port before it joins
  shtcPortServerRemove(port, off);
  EXPECT_EQ(off->listenPort, nullptr);
  EXPECT_EQ(list(port), std::vector<ServerDef*>{on});
  off->destroy(off);
  ASSERT_EQ(port->destroy(port), HQ_OK);
}

TEST_F(PortServers, PortTeardownLeavesNothingOfTheIndex) {
  ListenPort* first = addListenPort(8591);  // the configuration's table and its page exist from here
  const size_t before = configPool.live();
  ListenPort* crowded = addListenPort(8592);
  for (int n = 0; n < 100; ++n) addServer(crowded, id(n).c_str());
  ASSERT_EQ(crowded->destroy(crowded), HQ_OK);
  EXPECT_EQ(configPool.live(), before);
  ASSERT_EQ(first->destroy(first), HQ_OK);
}

}  // namespace
}  // namespace hq::testing
