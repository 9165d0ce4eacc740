// A server definition's connections: encryption rules from Bridge connections, port slots with
// locks and listeners from MultiBridge connections, and who holds a port that is in use.
#include "hatcher/config/pool_record.h"
#include "hatcher/config/server_def_ports.h"
#include "hatcher/config/tests/config_fixture.h"
#include "hatcher/config/tests/options_builder.h"
#include "hatcher/config/tests/socket_doubles.h"
#include "runtime/testsupport/claimed_port.h"

namespace hq::testing {
namespace {

// Tests describe connections with the options builder, pass them through read to
// shtcServerDefPorts, and look at the definition, the log and the posted messages. Two results
// have to be kept apart: the status reports a failure that ends the read, while ok falls to 0 when
// the connections refuse the server. Service names and listeners come from doubles hooked into the
// state. TearDown destroys def, so a test that destroys it must put a new one in its place.
class ServerDefPorts : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    state.sockets = &sockets;
    state.listener = &listeners;
    def = addServer(nullptr, u"SRV1");
  }
  void TearDown() override {
    def->destroy(def);
    // Checked after def is gone, because its port slots hold the listeners.
    EXPECT_EQ(listeners.created, listeners.destroyed);
    ConfigFixture::TearDown();
  }

  // A connection group with the given attributes, referenced under a TCPIPConnectionRefID.
  TypedOptionGroup* connection(std::vector<TypedOption*> attributes) {
    return options.group(u"CONN", 0, std::move(attributes));
  }
  TypedOption* protocol(uint32_t word) {
    return options.option(SHTC_ATTR_PROTOCOL, u"ApplicationProtocol",
                          {options.word(word == SHTC_PROTOCOL_BRIDGE ? u"Bridge" : u"MultiBridge", word)});
  }
  TypedOption* port(int32_t number) { return options.option(SHTC_ATTR_PORT, u"Port", {options.number(number)}); }
  TypedOption* service(std::u16string name) {
    return options.option(SHTC_ATTR_SERVICE, u"Service", {options.text(std::move(name))});
  }
  TypedOption* refs(std::vector<TypedOptionGroup*> groups) {
    std::vector<TypedValue*> values;
    // All references carry the same id text; the group behind each one tells the connections
    // apart.
    for (TypedOptionGroup* group : groups) values.push_back(options.reference(group, u"CONN"));
    return options.option(SHTC_ATTR_CONNECTION_REF, u"TCPIPConnectionRefID", values);
  }
  Status read(std::vector<TypedOptionGroup*> groups, uint8_t update = 0, uint8_t noListen = 0) {
    // Reset before every call, so a 0 afterwards comes from this read.
    ok = 1;
    return shtcServerDefPorts(&config, def, refs(std::move(groups)), update, noListen, &ok, &sink);
  }
  TableSocketService sockets;
  SocketListenerService listeners;
  OptionsBuilder options;
  ServerDef* def = nullptr;
  uint8_t ok = 1;
};

struct SlotCase {
  const char* name;
  int32_t port;                 // 0: no Port attribute
  const char16_t* service;      // null: no Service attribute
  uint16_t resolved;            // what the service resolves to
  uint8_t ok;
  int32_t slots;
  uint32_t loggedMsg;           // 0: none expected
};

TEST_F(ServerDefPorts, PortAndServiceDecideTheSlot) {
  uint16_t free = claimedPort();
  // A service alone supplies the port; given both, they must agree, so a service resolving to free
  // + 1 refuses the server. Having neither is accepted and simply makes no slot. 70000 is above
  // 65535 and must be refused, not cut to 16 bits, which would give port 4464.
  const SlotCase cases[] = {
      {"service only", 0, u"zelmb", free, 1, 1, 0},
      {"port and matching service", free, u"zelmb", free, 1, 1, 0},
      {"port and other service", free, u"zelmb", uint16_t(free + 1), 0, 0, SHTC_MSG_CLUSTERDEF_243},
      {"unknown service", 0, u"nosuch", 0, 0, 0, SHTC_MSG_CLUSTERDEF_244},
      {"neither", 0, nullptr, 0, 1, 0, 0},
      {"port beyond 16 bits", 70000, nullptr, 0, 0, 0, 0},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.name);
    sockets.ports = {{u"zelmb", c.resolved}};
    std::vector<TypedOption*> attributes{protocol(SHTC_PROTOCOL_MULTI_BRIDGE)};
    if (c.port) attributes.push_back(port(c.port));
    if (c.service) attributes.push_back(service(c.service));
    // Keeps a message of the previous row from passing for one of this row.
    logger.records.clear();
    ASSERT_EQ(read({connection(attributes)}), HQ_OK);
    EXPECT_EQ(ok, c.ok);
    ASSERT_EQ(def->portSlotCount, c.slots);
    if (c.slots) {
      EXPECT_EQ(def->portSlots[0].port, free);
      EXPECT_NE(def->portSlots[0].lock, nullptr);
      EXPECT_NE(def->portSlots[0].listener, nullptr);
      // A newly made slot is already marked, as a known one is after an update.
      EXPECT_EQ(def->portSlots[0].flags & SHTC_SLOT_MARK, SHTC_SLOT_MARK);
    }
    if (c.loggedMsg) {
      EXPECT_TRUE(logged(c.loggedMsg, LOG_INFO));
    }
    // A fresh definition for each row, so the slot count starts from zero.
    def->destroy(def);
    def = addServer(nullptr, u"SRV1");
  }
}

TEST_F(ServerDefPorts, NoListenMakesLocksButNoListeners) {
  HeldPort taken;  // would be refused were it checked
  ASSERT_EQ(read({connection({protocol(SHTC_PROTOCOL_MULTI_BRIDGE), port(taken.port())})}, 0, 1), HQ_OK);
  EXPECT_EQ(ok, 1);
  ASSERT_EQ(def->portSlotCount, 1);
  EXPECT_NE(def->portSlots[0].lock, nullptr);
  // Without listening the occupied port goes unnoticed: the server is accepted and the slot has
  // its lock.
  EXPECT_EQ(def->portSlots[0].listener, nullptr);
}

TEST_F(ServerDefPorts, PortTakenOutsideIsKeptWithoutListener) {
  HeldPort taken;
  ASSERT_EQ(read({connection({protocol(SHTC_PROTOCOL_MULTI_BRIDGE), port(taken.port())})}), HQ_OK);
  EXPECT_EQ(ok, 1);
  ASSERT_EQ(def->portSlotCount, 1);
  // A port held by something outside the configuration does not refuse the server: the slot stays
  // with a null listener, and a warning is logged.
  EXPECT_EQ(def->portSlots[0].listener, nullptr);
  EXPECT_TRUE(logged(SHTC_MSG_PORTS_211, LOG_WARN));
}

// The posts are the message ids expected, in the order they must arrive.
struct OwnerCase {
  const char* name;
  uint32_t protocol;       // the owning ListenPort's protocol
  uint8_t operatorOption;
  std::vector<uint32_t> posts;
};

TEST_F(ServerDefPorts, PortOfThisConfigurationRefusesTheServer) {
  const OwnerCase cases[] = {
      {"operator", HQ_PROTO_OPERATOR, 0, {SHTC_E_PORT_IN_USE}},
      {"connect back", HQ_PROTO_CONNECT_BACK, 0, {SHTC_MSG_PORTS_212}},
      {"uuid", HQ_PROTO_UUID, 0, {SHTC_MSG_PORTS_213}},
      {"bridge of a server", HQ_PROTO_BRIDGE, 0, {SHTC_MSG_PORTS_20F}},
      {"bridge of the operator option", HQ_PROTO_BRIDGE, 1, {SHTC_MSG_PORTS_20F, SHTC_E_PORT_IN_USE}},
  };
  for (const OwnerCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeldPort taken;
    // The port is both occupied and listed in the configuration, so the conflict can be traced to
    // an owner. That is what turns the mere warning for an outside holder into a refusal.
    ListenPort* owner = addListenPort(taken.port());
    owner->protocols[c.protocol] = 1;
    owner->operatorOption = c.operatorOption;
    // A bridge port is given a server of its own, the other kinds have none. This decides the
    // cleanup below: destroying the port's last server destroys the port too, so only one of the
    // two may be destroyed here.
    ServerDef* other = c.protocol == HQ_PROTO_BRIDGE ? addServer(owner, u"OTHER") : nullptr;
    sink.posts.clear();
    ASSERT_EQ(read({connection({protocol(SHTC_PROTOCOL_MULTI_BRIDGE), port(taken.port())})}), HQ_OK);
    EXPECT_EQ(ok, 0);
    // The bridge port that also serves the operator option brings two messages, the one for the
    // server first.
    EXPECT_EQ(sink.ids(), c.posts);
    for (const Post& post : sink.posts) EXPECT_EQ(post.severity, HQ_SEV_3);
    if (other) other->destroy(other);  // takes the port along
    else owner->destroy(owner);
    def->destroy(def);
    def = addServer(nullptr, u"SRV1");
  }
}

TEST_F(ServerDefPorts, SlotOfAnotherServerIsNamedOncePerServer) {
  HeldPort taken;
  ListenPort* bridge = addListenPort(claimedPort());
  ServerDef* other = addServer(bridge, u"OTHER");
  // The slot is planted by hand with a port number only. The other server's own listen port is a
  // different one, so the conflict can be found only by searching the slots of the servers.
  poolArrayGrow(config.pool, other->portSlots, 0, 1);
  other->portSlotCount = 1;
  other->portSlots[0].port = taken.port();
  ASSERT_EQ(read({connection({protocol(SHTC_PROTOCOL_MULTI_BRIDGE), port(taken.port())})}), HQ_OK);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(sink.ids(), std::vector<uint32_t>{SHTC_MSG_PORTS_210});
  other->destroy(other);
}

TEST_F(ServerDefPorts, UpdateMarksAKnownSlotInsteadOfAddingOne) {
  uint16_t number = claimedPort();
  TypedOptionGroup* multi = connection({protocol(SHTC_PROTOCOL_MULTI_BRIDGE), port(number)});
  ASSERT_EQ(read({multi}), HQ_OK);
  // Clears the mark, so the one seen after the second read can only come from the update. A count
  // of 1 shows that the port was matched to the slot already there.
  def->portSlots[0].flags = 0;
  ASSERT_EQ(read({multi}, 1), HQ_OK);
  ASSERT_EQ(def->portSlotCount, 1);
  EXPECT_EQ(def->portSlots[0].flags & SHTC_SLOT_MARK, SHTC_SLOT_MARK);
}

TEST_F(ServerDefPorts, ListenerFailureOtherThanInUseEndsTheRead) {
  listeners.failWith = 13;
  // Unlike a port in use, which is logged or lowers ok, this failure comes back as the status.
  EXPECT_EQ(read({connection({protocol(SHTC_PROTOCOL_MULTI_BRIDGE), port(claimedPort())})}), SHTC_E_LISTENER_FAILED);
}

TEST_F(ServerDefPorts, LaterBridgeConnectionWinsWhereItGivesAValue) {
  TypedOptionGroup* first = connection({
      protocol(SHTC_PROTOCOL_BRIDGE),
      options.option(SHTC_ATTR_DOMAIN, u"AuthenticationDomain", {options.text(u"ONE")}),
      options.option(SHTC_ATTR_ALGORITHMS, u"ServerEncryptionAlgorithms",
                     {options.text(u"AES"), options.text(u"aes"), options.text(u"RC4")}),
      options.option(SHTC_ATTR_ENCRYPTION_LEVEL, u"RequiredEncryptionLevel", {options.word(u"Credentials", 1)}),
  });
  TypedOptionGroup* second = connection({
      protocol(SHTC_PROTOCOL_BRIDGE),
      options.option(SHTC_ATTR_DOMAIN, u"AuthenticationDomain", {options.text(u"TWO")}),
      options.option(SHTC_ATTR_DOMAIN, u"AuthenticationDomain", {options.text(u"THREE")}),
  });
  ASSERT_EQ(read({first, second}), HQ_OK);
  // Between connections the later one wins, so TWO replaces ONE; within one connection the first
  // value wins, so THREE is passed over.
  EXPECT_EQ(std::u16string(def->authDomain, def->authDomainLength), u"TWO");
  // The second connection gives neither algorithms nor a level, so those of the first stay. Names
  // are compared without regard to case, and a duplicate takes no place, which puts RC4 at index
  // 1.
  ASSERT_EQ(def->encryption.algorithmCount, 2u);  // "aes" is a duplicate of "AES"
  EXPECT_EQ(std::u16string(def->encryption.algorithms[1].name), u"RC4");
  EXPECT_EQ(def->encryption.requiredLevel, SHTC_ENCRYPT_CREDENTIALS);
  EXPECT_TRUE(logged(SHTC_MSG_CONFBUILD_220, LOG_INFO));
  // An update rebuilds the list from the connection that gives algorithms.
  TypedOptionGroup* third = connection({
      protocol(SHTC_PROTOCOL_BRIDGE),
      options.option(SHTC_ATTR_ALGORITHMS, u"ServerEncryptionAlgorithms", {options.text(u"DES")}),
  });
  ASSERT_EQ(read({third}, 1), HQ_OK);
  // One and not three: the update drops AES and RC4 before it adds DES.
  ASSERT_EQ(def->encryption.algorithmCount, 1u);
  EXPECT_EQ(std::u16string(def->encryption.algorithms[0].name), u"DES");
}

}  // namespace
}  // namespace hq::testing
