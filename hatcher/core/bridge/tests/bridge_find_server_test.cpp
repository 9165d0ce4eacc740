// The findServer entry on a port of three servers: which definition a request gets (old clients
// the first, named requests by GUID text, metadata id or name, the SVID checked), the protocol
// versions refused without failing the conversation, the entries set, the bounded wait for a
// reconnect definition, the port a one-client server pauses and gets back (relisten), and the
// reconnect reply that uses a reconnect definition up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "hatcher/config/port_servers.h"
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/core/start/listen_port_table.h"
#include "hatcher/core/tests/byte_text.h"
#include "hatcher/core/tests/ported_server_fixture.h"
#include "hatcher/core/tests/scripted_listener.h"
#include "hatcher/launch/children/child_rec.h"
#include "runtime/guid/guid_text.h"
#include "runtime/testsupport/claimed_port.h"

namespace hq::testing {
namespace {

// One request as the listener hands it to findServer.
struct Request {
  // The conversation points into this object (connection, details, name, svid), so a Request must
  // stay where it was built: a copy or move would leave those pointers on the old one. Helpers
  // that hand a Request on therefore keep it on the heap.
  Request(HatcherState* state, ListenPort* port, uint8_t major, const char16_t* named = nullptr,
          const char16_t* svidText = nullptr, uint8_t minor = 0) {
    connection.localPort = port->port;
    // Keeps the final status for the tests to read; HQ_OK left in finalStatus means that the
    // conversation was never failed.
    c.fail = [](BridgeConversation* self, Status status, uint32_t) -> uint8_t {
      self->finalStatus = status;
      return 0;
    };
    c.connection = &connection;
    c.state = state;
    c.generation = state->generation.load();
    // Starts at the head of the port's list, as for a request that names no server; findServer
    // replaces it with its choice or, on a refusal as unknown, with null.
    c.server = port->servers;
    c.versionMajor = major;
    c.versionMinor = minor;
    if (named) {
      // Copied before its address is taken, because the caller's text may be a temporary, as in
      // found(), where the GUID text ends with the statement.
      name = named;
      c.serverName = name.c_str();
      c.serverNameLength = int32_t(name.size());
    }
    if (svidText) {
      svid = svidText;
      details.svid = svid.c_str();
      details.svidLength = uint32_t(svid.size());
    }
    c.details = &details;
  }
  FakeConnection connection;
  BridgeRequestDetails details;
  std::u16string name, svid;
  BridgeConversation c;
  RecordingSink sink;
};

class BridgeFindServerTest : public LaunchFixture {
 protected:
  void SetUp() override {
    LaunchFixture::SetUp();
    LockAttrs attrs{};
    config.listenPortLock = kernel_->hqLockCreate(&attrs, &sink, nullptr);
    port.config = &config;
    port.port = claimedPort();
    port.protocols[HQ_PROTO_BRIDGE] = 1;
    ASSERT_EQ(shtcListenPortLink(&config, &port), HQ_OK);
    // The order of the joins is part of the tests: def is the head of the list, which old and
    // nameless requests get, and second stands before third, which has the same name Beta.
    join(&def, 1);
    join(&second, 2, u"B7Y", u"Beta");
    join(&third, 3, u"C9Z", u"Beta");
  }
  void TearDown() override {
    // After a reconnect reply third is off the port already, so this removal also runs for a
    // server that is no longer in the list.
    for (ServerDef* server : {&def, &second, &third}) shtcPortServerRemove(&port, server);
    shtcPortServerIndexFree(&port);
    shtcListenPortUnlink(&port);
    config.listenPortLock->release();
    LaunchFixture::TearDown();
  }
  void join(ServerDef* server, uint8_t uuid, const char16_t* id = nullptr, const char16_t* name = nullptr) {
    // Without an id the server keeps the names and pool the launch fixture gave it and gets just
    // its UUID and its place on the port; def is joined this way.
    if (id) {
      server->config = &config;
      server->pool = &configPool;
      server->id = const_cast<char16_t*>(id);
      server->idLength = std::char_traits<char16_t>::length(id);
      server->name = const_cast<char16_t*>(name);
      server->nameLength = std::char_traits<char16_t>::length(name);
      server->logicalServer = &logical;
    }
    server->serverUuid[0] = uuid;
    // Puts letters into the GUID text, which otherwise would be digits alone, so that the caseless
    // comparison has something to compare.
    server->serverUuid[15] = 0xab;
    shtcPortServerAppend(&port, server);
  }
  Status find(Request& request) { return shtcBridgeFindServer(&request.c, &request.sink); }
  // Every path lets the configuration lock go.
  bool configFree() {
    if (state.configLock->hqLockAcquire(1, 0) != HQ_OK) return false;
    state.configLock->hqLockRelease();
    return true;
  }
  // The UUID as a client may write it, in lower case. The text buffer has 36 units and no room for
  // a terminator, hence the explicit length.
  static std::u16string guidText(const ServerDef& server) {
    Guid id;
    std::memcpy(&id, server.serverUuid, sizeof id);
    char16_t text[36];
    hqGuidToText16(&id, text);
    std::u16string lower(text, 36);
    for (char16_t& unit : lower)
      if (unit >= u'A' && unit <= u'F') unit = char16_t(unit - u'A' + u'a');
    return lower;
  }

  ListenPort port{};
  ServerDef second{}, third{};
};

TEST_F(BridgeFindServerTest, ChoosesTheServerTheRequestNames) {
  // Only second gets an SVID. A request for Beta without one is refused although third is also
  // called Beta and has none: the search settles on the first match by name and does not go on to
  // the next after an SVID mismatch.
  second.svid = const_cast<char16_t*>(u"sv1");
  second.svidLength = 3;
  // A name of 36 units that is no GUID text is still a name.
  const std::u16string named36 = u"workspace-named-with-thirty-six-unit";
  // A GUID text has 36 units; a name of another length would not show that a text which fails to
  // parse as a GUID is still looked up as a name.
  ASSERT_EQ(named36.size(), 36u);
  def.name = const_cast<char16_t*>(named36.c_str());
  def.nameLength = 36;
  const std::u16string thirdId = guidText(third);
  struct Case {
    const char* what;
    uint8_t major;
    const char16_t* name;
    const char16_t* svid;
    ServerDef* expected;  // null: refused as unknown
  } const cases[] = {
      {"an old client's name is ignored", 1, u"Beta", u"sv1", &def},
      {"no name: the first server", 2, nullptr, nullptr, &def},
      {"by name, caseless; the first of two", 2, u"BETA", u"SV1", &second},
      {"by metadata id", 2, u"c9z", nullptr, &third},
      {"by GUID text, caseless", 2, thirdId.c_str(), nullptr, &third},
      {"36 units that are no GUID text, by name", 2, named36.c_str(), nullptr, &def},
      {"unknown name", 2, u"Gamma", nullptr, nullptr},
      {"SVID left out while the server has one", 2, u"Beta", nullptr, nullptr},
      {"other SVID", 2, u"Beta", u"sv2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logger.records.clear();
    Request request(&state, &port, c.major, c.name, c.svid);
    const Status status = find(request);
    EXPECT_TRUE(configFree());
    if (c.expected) {
      EXPECT_EQ(status, HQ_OK);
      EXPECT_EQ(request.c.server, c.expected);
      EXPECT_EQ(request.c.finalStatus, HQ_OK);
      // The logical server is not load balanced here, so the server is obtained by a plain launch.
      EXPECT_EQ(request.c.obtainServer, shtcBridgeLaunch);
      continue;
    }
    // An unknown server is refused in both ways: the status is returned and the conversation is
    // failed with it.
    EXPECT_EQ(status, SHTC_E_BRIDGE_SERVER_UNKNOWN);
    EXPECT_EQ(request.c.finalStatus, SHTC_E_BRIDGE_SERVER_UNKNOWN);
    EXPECT_EQ(request.c.server, nullptr);
    ASSERT_EQ(request.sink.ids(), std::vector<uint32_t>{SHTC_MSG_BRIDGE_32C});
    EXPECT_EQ(request.sink.posts[0].severity, HQ_SEV_ERROR);
    EXPECT_NE(request.sink.posts[0].text.find(c.name), std::u16string::npos);
    EXPECT_TRUE(logged(SHTC_MSG_BRIDGE_32C, LOG_DEBUG));
    // Among the refused cases Beta stands for a server that was found but has another SVID, which
    // adds two mismatch messages to the log; Gamma matches nothing and adds neither.
    const bool svidCase = std::u16string(c.name) == u"Beta";
    EXPECT_EQ(logged(SHTC_MSG_BRIDGE_DEF_MISMATCH, LOG_WARN), svidCase);
    EXPECT_EQ(logged(SHTC_MSG_BRIDGE_DEF_MISMATCH_2, LOG_DEBUG), svidCase);
  }
}

TEST_F(BridgeFindServerTest, ClientNewerThanItsServerIsRefusedWithoutFailingTheConversation) {
  struct Case {
    // A 1.0 server takes a 1.9 client, so the minor version does not count there, but refuses 2.0
    // with HQ_E_BRIDGE_14A. A 2.1 server takes 2.0 and 2.1 and refuses both the higher minor 2.2
    // and the higher major 3.0 with HQ_E_BRIDGE_14B.
    uint8_t serverMajor, serverMinor, major, minor;
    Status expected;
    uint32_t logged;
  } const cases[] = {
      {1, 0, 1, 9, HQ_OK, 0},
      {1, 0, 2, 0, HQ_E_BRIDGE_14A, SHTC_MSG_BRIDGE_301},
      {2, 1, 2, 0, HQ_OK, 0},
      {2, 1, 2, 1, HQ_OK, 0},
      {2, 1, 2, 2, HQ_E_BRIDGE_14B, SHTC_MSG_BRIDGE_302},
      {2, 1, 3, 0, HQ_E_BRIDGE_14B, SHTC_MSG_BRIDGE_302},
  };
  def.versionKnown.value.store(1);
  // Any level other than 0 would do: it tells a conversation that received the server's encryption
  // rules from one that did not.
  def.encryption.requiredLevel = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.serverMajor) << "." << int(c.serverMinor) << " asked by "
                                      << int(c.major) << "." << int(c.minor));
    logger.records.clear();
    def.serverVersion[0] = c.serverMajor;
    def.serverVersion[1] = c.serverMinor;
    Request request(&state, &port, c.major, nullptr, nullptr, c.minor);
    EXPECT_EQ(find(request), c.expected);
    EXPECT_TRUE(configFree());
    EXPECT_EQ(request.c.finalStatus, HQ_OK);
    // The major version is in the high byte, so 2.1 is 0x0201. It is set on a refusal too, where
    // the entry and the encryption level stay unset.
    EXPECT_EQ(request.c.serverVersion, uint16_t(c.serverMajor << 8 | c.serverMinor));
    EXPECT_EQ(request.c.obtainServer != nullptr, c.expected == HQ_OK);
    EXPECT_EQ(request.c.encryptionLevel, c.expected == HQ_OK ? 3u : 0u);
    if (c.logged) {
      EXPECT_TRUE(logged(c.logged, LOG_TRACE));
    }
  }
}

TEST_F(BridgeFindServerTest, EntriesFollowTheVersionAndTheCluster) {
  std::vector<uint8_t> noRedirect(16, 0);
  noRedirect[HQ_BRIDGE_FLAGS_AT] = HQ_BRQ_NO_REDIRECT;
  struct Case {
    const char* what;
    uint8_t major;
    uint8_t cluster;
    bool noRedirect;
    // An old client of a cluster is launched and redirected later through its reply and attach
    // entries. A new one is sent to the redirect check instead of the launch and needs neither,
    // unless its packet says that it cannot follow a redirect; then it is launched like a client
    // outside a cluster.
    BridgeEntry obtain, reply;
    BridgeNotice attach;
  } const cases[] = {
      {"old client", 1, 0, false, shtcBridgeLaunch, nullptr, nullptr},
      {"old client of a cluster", 1, 1, false, shtcBridgeLaunch, shtcBridgeSendReply, shtcBridgeClientAttach},
      {"new client", 2, 0, false, shtcBridgeLaunch, nullptr, nullptr},
      {"new client of a cluster", 2, 1, false, shtcBridgeRedirectCheck, nullptr, nullptr},
      {"new client of a cluster that cannot follow a redirect", 2, 1, true, shtcBridgeLaunch, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logical.isLoadBalanced = c.cluster;
    Request request(&state, &port, c.major);
    if (c.noRedirect) {
      request.c.packet = noRedirect.data();
      request.c.packetLength = uint32_t(noRedirect.size());
    }
    EXPECT_EQ(find(request), HQ_OK);
    EXPECT_EQ(request.c.obtainServer, c.obtain);
    EXPECT_EQ(request.c.reply, c.reply);
    EXPECT_EQ(request.c.clientAttach, c.attach);
    // The fixture's port has no listener, so there is nothing to pause and nothing to reopen;
    // PausedPortTest covers a port that really listens.
    EXPECT_EQ(request.c.relisten, nullptr);
  }
}

TEST_F(BridgeFindServerTest, GateAndGenerationRefuse) {
  runtime.state = HQ_SERVER_STATE_PAUSED;
  Request paused(&state, &port, 2);
  EXPECT_EQ(find(paused), SHTC_E_REFUSED_STATE4);
  // The state gate refuses through the return value alone, while the generation check below also
  // fails the conversation and posts its status to the sink.
  EXPECT_EQ(paused.c.finalStatus, HQ_OK);
  // Running again before the next request, or the gate would refuse it first and hide the
  // generation check.
  runtime.state = HQ_SERVER_STATE_RUNNING;

  Request older(&state, &port, 2);
  // Half a step below the current generation stands for a conversation begun under an earlier
  // configuration.
  older.c.generation = state.generation.load() - 0.5;
  EXPECT_EQ(find(older), SHTC_E_NOT_ACCEPTING_WORK);
  EXPECT_EQ(older.c.finalStatus, SHTC_E_NOT_ACCEPTING_WORK);
  EXPECT_EQ(older.sink.ids(), std::vector<uint32_t>{SHTC_E_NOT_ACCEPTING_WORK});
  EXPECT_TRUE(configFree());
}

// A reconnect definition serves once ready. Two conversations may wait for that at once; a third
// is refused at once instead of holding the locks too; a wait that runs out finds no server.
TEST_F(BridgeFindServerTest, ReconnectDefinitionWaitIsBoundedInTimeAndNumber) {
  EventAttrs attrs{};
  third.isReconnect = 1;
  third.readyEvent = kernel_->hqEventCreate(&attrs, &sink, nullptr);
  ASSERT_NE(third.readyEvent, nullptr);
  const std::u16string id = guidText(third);
  auto ask = [&] {
    // Each call has its own Request, so the waiting threads share none; it ends with the call,
    // which is why the reply entry is copied out beside the status.
    auto request = std::make_unique<Request>(&state, &port, 2, id.c_str());
    Status status = find(*request);
    return std::make_pair(status, request->c.reply);
  };

  // The async policy forces real threads. A deferred call would not run until get(), and the count
  // of waiters would never reach 2.
  auto first = std::async(std::launch::async, ask);
  auto secondWaiter = std::async(std::launch::async, ask);
  // Waits for both threads to be counted before the third request is made; otherwise that request
  // could take a waiting place itself and block. The 4000 turns of at least 1 ms bound the loop if
  // a thread never gets there.
  for (int i = 0; i < 4000 && shtcBridgeReconnectWaiting() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(shtcBridgeReconnectWaiting(), 2);
  // Made on the test's own thread while both places are taken, and refused with the same status as
  // an unknown server.
  EXPECT_EQ(ask().first, SHTC_E_BRIDGE_SERVER_UNKNOWN);
  // One post lets both waiters through, and the event stays set until it is reset below.
  third.readyEvent->hqEventPost(0);
  for (auto* waiter : {&first, &secondWaiter}) {
    const auto [status, reply] = waiter->get();
    EXPECT_EQ(status, HQ_OK);
    EXPECT_EQ(reply, shtcBridgeReconnectListen);
  }
  // Both places must be given back, or later requests for a reconnect definition would be refused
  // without a wait.
  EXPECT_EQ(shtcBridgeReconnectWaiting(), 0);

  third.readyEvent->hqEventReset();
  EXPECT_EQ(ask().first, SHTC_E_BRIDGE_SERVER_UNKNOWN);  // after the 5 s wait
  EXPECT_TRUE(configFree());
  third.readyEvent->release();
}

// A port of a one-client server, listening on the real listener.
class PausedPortTest : public BridgeFindServerTest {
 protected:
  void SetUp() override {
    BridgeFindServerTest::SetUp();
    state.listener = static_cast<ListenerService*>(kernel_->hqExtLoad(u"hqruxsam", 8, &sink));
    ASSERT_NE(state.listener, nullptr);
    LockAttrs attrs{};
    port.portLock = kernel_->hqLockCreate(&attrs, &sink, nullptr);
    // Opens the port for the first time through the same call that gives a paused port back.
    shtcListenPortReturn(&state, &port, &def);
    ASSERT_TRUE(port.listening);
    // Opening the port may have logged already; the tests look for messages that came after it.
    logger.records.clear();
  }
  void TearDown() override {
    // The port's own listener goes before the listener service that serves it is stopped and
    // released.
    if (port.listener) port.listener->destroy();
    port.listener = nullptr;
    if (port.portLock) port.portLock->release();
    port.portLock = nullptr;
    if (state.listener) {
      state.listener->stopServing();
      state.listener->release();
    }
    state.listener = nullptr;
    // The end of a launched server can give a paused port back, so the table is emptied after the
    // port's listener and the service are gone.
    state.launchedServers->hqMapClear();
    BridgeFindServerTest::TearDown();
  }
  // Asks the system by a loopback connection instead of trusting port.listening. The connection
  // succeeds as soon as the socket listens, whether or not the server accepts it yet.
  bool connects() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  }
};

TEST_F(PausedPortTest, OneClientServerPausesItsPortUntilRelisten) {
  ASSERT_TRUE(connects());

  Request first(&state, &port, 2);
  EXPECT_EQ(find(first), HQ_OK);
  // The find itself closes the port's listener and leaves relisten on the conversation, as the way
  // to open the port again if no server takes it.
  EXPECT_EQ(first.c.relisten, shtcBridgeRelisten);
  EXPECT_EQ(port.listener, nullptr);
  EXPECT_FALSE(connects());

  Request another(&state, &port, 2);
  // A second conversation that arrives during the pause is failed, not queued. The message id
  // serves as the status as well, and its text names the server.
  EXPECT_EQ(find(another), SHTC_MSG_BRIDGE_303);
  EXPECT_EQ(another.c.finalStatus, SHTC_MSG_BRIDGE_303);
  ASSERT_EQ(another.sink.ids(), std::vector<uint32_t>{SHTC_MSG_BRIDGE_303});
  EXPECT_NE(another.sink.posts[0].text.find(u"Workspace"), std::u16string::npos);
  EXPECT_TRUE(configFree());

  // Called by the test in the listener's place. The reopening is traced, but without the
  // information message about a returned port.
  shtcBridgeRelisten(&first.c);
  EXPECT_TRUE(logged(SHTC_MSG_PORT_324, LOG_TRACE));
  EXPECT_FALSE(logged(SHTC_MSG_PORT_RETURNED, LOG_INFO));
  EXPECT_TRUE(port.listening);
  EXPECT_TRUE(connects());
  EXPECT_TRUE(configFree());

  // A server launched per client, or one of a pool, never pauses the port.
  def.singleClient = 1;
  Request perClient(&state, &port, 2);
  EXPECT_EQ(find(perClient), HQ_OK);
  // Nothing was paused, so there is nothing to undo, and the listener that the relisten above
  // opened stays.
  EXPECT_EQ(perClient.c.relisten, nullptr);
  EXPECT_NE(port.listener, nullptr);
}

// After a launch that took the port (relisten cleared), the server's end gives the port back.
TEST_F(PausedPortTest, ServerEndGivesThePausedPortBack) {
  Request first(&state, &port, 2);
  ASSERT_EQ(find(first), HQ_OK);
  ASSERT_FALSE(connects());
  // Made for def, the server whose find paused the port, so that the end of its child concerns
  // that port.
  UnusedLaunchService service(&config, &def);
  ChildRec* child = nullptr;
  uint8_t key[16] = {7, 7, 7, 7};
  ASSERT_EQ(shtcChildCreate(&service, u"alice", nullptr, nullptr, key, SHTC_CHILD_IN_TABLE, &child), HQ_OK);
  // Creating the child leaves its table node held, so the removal also drops that hold; the child
  // then ends inside this call, and the port can be checked right after it.
  state.launchedServers->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, child->tableNode);  // the server ended
  EXPECT_TRUE(logged(SHTC_MSG_PORT_324, LOG_TRACE));
  EXPECT_TRUE(port.listening);
  EXPECT_TRUE(connects());
}

// Globals, because the callbacks below are plain function pointers and cannot capture the fixture;
// SetUp resets the count and the status before each test.
int destroyedDefinitions = 0;
uint8_t listenKey[16];
Status reconnectStatus = HQ_OK;

class BridgeReconnectListenTest : public BridgeFindServerTest {
 protected:
  void SetUp() override {
    BridgeFindServerTest::SetUp();
    destroyedDefinitions = 0;
    reconnectStatus = HQ_OK;
    state.callbacks.state = &state;
    // Plays the hosting program: records the key it was asked for, offers port 40001 and answers
    // with the status the test chose. The port is written even when that status is a failure.
    state.callbacks.reconnectListen = [](HatcherCallbacks*, CallCtx*, const uint8_t key[16], uint32_t* port) {
      std::memcpy(listenKey, key, 16);
      *port = 40001;
      return reconnectStatus;
    };
    EventAttrs attrs{};
    ready = kernel_->hqEventCreate(&attrs, &sink, nullptr);
    // Posted in advance and left set, so that each find in these tests passes without the wait.
    ready->hqEventPost(0);
    third.isReconnect = 1;
    third.readyEvent = ready;
    // Counts instead of freeing, since third is a member of the fixture; a count above 1 would
    // show a definition destroyed twice.
    third.destroy = [](ServerDef*) -> Status {
      ++destroyedDefinitions;
      return HQ_OK;
    };
    // The key ties the definition to its launched server: launched() puts the child in the table
    // under the same 16 bytes.
    std::memset(third.launchedKey, 0x5a, 16);
  }
  void TearDown() override {
    state.launchedServers->hqMapClear();
    ready->release();
    BridgeFindServerTest::TearDown();
  }
  // A launched server in the table under the reconnect definition's key, with its address.
  void launched(const std::u16string& address) {
    ChildRec* child = nullptr;
    uint8_t key[16];
    std::memcpy(key, third.launchedKey, 16);
    ASSERT_EQ(shtcChildCreate(&service, u"alice", nullptr, nullptr, key, SHTC_CHILD_IN_TABLE, &child), HQ_OK);
    // Gives back the hold from the creation, so that the table alone keeps the child, and forgets
    // the node, which is no longer held here.
    state.launchedServers->hqMapUnhold(child->tableNode);
    child->tableNode = nullptr;
    if (address.empty()) return;
    child->executionHost = static_cast<char16_t*>(statePool.hqPoolAlloc(address.size() * 2, 0));
    std::memcpy(child->executionHost, address.data(), address.size() * 2);
    child->executionHostLength = address.size();
  }
  std::unique_ptr<Request> found() {
    auto request = std::make_unique<Request>(&state, &port, 2, guidText(third).c_str());
    EXPECT_EQ(find(*request), HQ_OK);
    EXPECT_EQ(request->c.reply, shtcBridgeReconnectListen);
    return request;
  }
  // Calls the reconnect entry directly, with a context that carries nothing but the request's
  // sink.
  Status reply(Request& request) {
    CallCtx ctx{};
    ctx.sink = &request.sink;
    return shtcBridgeReconnectListen(&request.c, &ctx);
  }
  // Compares pointers along the port's list without reading the definition it looks for.
  bool onPort(const ServerDef* def) const {
    for (const ServerDef* server = port.servers; server; server = server->next)
      if (server == def) return true;
    return false;
  }

  UnusedLaunchService service{&config, &def};
  HostEvent* ready = nullptr;
};

std::string replyBytes(std::initializer_list<int> head, const std::string& host, std::initializer_list<int> tail) {
  return bytes(head) + host + bytes(tail);
}

TEST_F(BridgeReconnectListenTest, RepliesWithTheServersAddressAndUsesTheDefinitionUp) {
  launched(u"10.9.8.7");
  auto first = found();
  auto second = found();  // found the same definition before the first reply
  // HQ_E_NO_MORE is the good outcome here: the reply was sent and nothing is left to launch.
  EXPECT_EQ(reply(*first), HQ_E_NO_MORE);
  // The reply is the byte 6, the host length in four bytes, high byte first, the host with one
  // byte per character, and the port in four bytes: 40001 is 0x9c41, sent as 0, 0, 0x9c, 0x41.
  // With 8 characters that makes 17 bytes.
  EXPECT_EQ(first->connection.sent, replyBytes({6, 0, 0, 0, 8}, "10.9.8.7", {0, 0, 0x9c, 0x41}));
  EXPECT_EQ(first->c.replied, 1);
  EXPECT_EQ(std::memcmp(listenKey, third.launchedKey, 16), 0);
  EXPECT_FALSE(onPort(&third));
  EXPECT_EQ(destroyedDefinitions, 1);
  EXPECT_TRUE(configFree());
  // The definition serves one reply: the other conversation no longer reads it.
  EXPECT_EQ(reply(*second), SHTC_E_CONTEXT_503);
  EXPECT_TRUE(second->connection.sent.empty());
  EXPECT_EQ(destroyedDefinitions, 1);
}

TEST_F(BridgeReconnectListenTest, EmptyAddressGivesNineBytes) {
  launched(u"");
  auto request = found();
  EXPECT_EQ(reply(*request), HQ_E_NO_MORE);
  // Without a host the length is 0 and the port follows at once: 1 + 4 + 4 bytes.
  EXPECT_EQ(request->connection.sent, replyBytes({6, 0, 0, 0, 0}, "", {0, 0, 0x9c, 0x41}));
}

TEST_F(BridgeReconnectListenTest, ServerGoneOrNoPortLeavesNoReply) {
  auto request = found();
  reconnectStatus = SHTC_E_CONTEXT_503;
  EXPECT_EQ(reply(*request), SHTC_E_CONTEXT_503);  // the reconnect listen's own refusal
  // Both failures return the same status, so the port's list tells them apart. When the listen is
  // refused the definition stays and the same request can be answered again; once the listen has
  // begun it is used up, even if no address can be found.
  EXPECT_TRUE(onPort(&third));
  reconnectStatus = HQ_OK;
  // No launched server under the key: the definition goes all the same.
  EXPECT_EQ(reply(*request), SHTC_E_CONTEXT_503);
  EXPECT_FALSE(onPort(&third));
  EXPECT_EQ(destroyedDefinitions, 1);
  EXPECT_TRUE(request->connection.sent.empty());
  EXPECT_TRUE(configFree());
}

}  // namespace
}  // namespace hq::testing
