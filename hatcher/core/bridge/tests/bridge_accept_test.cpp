// The Bridge request handler on a started hatcher: the own Rux port is never gated and gets the
// hatcher's encryption rules and no findServer entry; a port with servers is gated on the host
// server's state and gets findServer; a port that is not configured, a busy configuration lock,
// a missing configuration and a secret sent in the clear are refused through the conversation.
#include <future>
#include <thread>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/core/start/listen_port_table.h"
#include "hatcher/core/start/protocol_bindings.h"
#include "hatcher/core/tests/scripted_listener.h"
#include "hatcher/core/tests/started_hatcher.h"
#include "hq/hqruxpeb.h"

namespace hq::testing {
namespace {

enum class Port { Own, Servers, Unknown };

// What the handler did to the conversation.
struct Outcome {
  Status status = HQ_OK;
  Status failed = HQ_OK;  // the final status it was given, 0 when none
  bool findServer = false;
  bool replies = false;   // a reply sink was made
};

struct Case {
  const char* name;
  Port port;
  uint32_t serverState;
  Outcome expected;
};

class BridgeAcceptTest : public StartedHatcher {
 protected:
  void SetUp() override {
    StartedHatcher::SetUp();
    const auto ports = std::vector<uint16_t>{claimedPort(), claimedPort(),
                                             claimedPort()};
    own_ = ports[0];
    servers_ = ports[1];
    unknown_ = ports[2];
    // The own port goes into the hatcher's record, the first one.
    std::string text = hatcherLdif(claimedPort(), {servers_});
    text.insert(text.find("\n\n") + 1,
                "zelOperatorPort: " + std::to_string(own_) + "\nzelOperatorPassword: secret\n");
    writeConfig(text);
  }

  uint16_t number(Port port) const {
    return port == Port::Own ? own_ : port == Port::Servers ? servers_ : unknown_;
  }
  void setServerState(uint32_t value) {
    static_cast<ServerRuntime*>(state.serverRuntime)->setServerState(value);
  }

  // One request through the handler, with the listener played by the test.
  Outcome accept(Port port, BridgeConversation* conversation) {
    FakeConnection connection;
    connection.localPort = number(port);
    conversation->fail = recordFail;
    conversation->connection = &connection;
    FakeListener listener(&connection);
    listener.bridge = conversation;
    ListenerService* real = state.listener;
    state.listener = &listener;
    ProtocolBinding binding{shtcBridgeAccept, &state};
    Outcome outcome;
    outcome.status = shtcBridgeAccept(&binding, &connection);
    state.listener = real;
    outcome.failed = conversation->finalStatus;
    outcome.findServer = conversation->findServer == shtcBridgeFindServer;
    outcome.replies = conversation->replySink != nullptr;
    if (conversation->replySink) conversation->replySink->release();
    conversation->connection = nullptr;
    return outcome;
  }

  uint16_t own_ = 0, servers_ = 0, unknown_ = 0;
};

void expectOutcome(const Outcome& got, const Outcome& expected) {
  EXPECT_EQ(got.status, expected.status);
  EXPECT_EQ(got.failed, expected.failed);
  EXPECT_EQ(got.findServer, expected.findServer);
  EXPECT_EQ(got.replies, expected.replies);
}

// A refused request holds its refusal (the conversation failed, a reply sink for the client) and
// the handler answers 0, so that the listener sends the refusal rather than closing silently.
TEST_F(BridgeAcceptTest, OwnPortIsNeverGatedOtherPortsAreAndUnknownPortsAreRefused) {
  // The line the own Rux port (which lists no server) is served on, whatever the state.
  const Outcome servedByTheClass{HQ_OK, HQ_OK, false, false};
  const Case cases[] = {
      {"own port, running", Port::Own, HQ_SERVER_STATE_RUNNING, servedByTheClass},
      {"own port, paused", Port::Own, HQ_SERVER_STATE_PAUSED, servedByTheClass},
      {"own port, pausing", Port::Own, HQ_SERVER_STATE_PAUSING, servedByTheClass},
      {"own port, stopping", Port::Own, HQ_SERVER_STATE_STOPPING, servedByTheClass},
      {"server port, running", Port::Servers, HQ_SERVER_STATE_RUNNING, {HQ_OK, HQ_OK, true, false}},
      {"server port, state 5 passes", Port::Servers, 5, {HQ_OK, HQ_OK, true, false}},
      {"server port, paused", Port::Servers, HQ_SERVER_STATE_PAUSED,
       {HQ_OK, SHTC_E_REFUSED_STATE4, false, true}},
      {"server port, pausing", Port::Servers, HQ_SERVER_STATE_PAUSING,
       {HQ_OK, SHTC_E_REFUSED_STATE6, false, true}},
      {"server port, stopping", Port::Servers, HQ_SERVER_STATE_STOPPING,
       {HQ_OK, SHTC_E_NOT_ACCEPTING_WORK, false, true}},
      {"port not configured", Port::Unknown, HQ_SERVER_STATE_RUNNING,
       {HQ_OK, SHTC_E_NOT_ACCEPTING_WORK, false, true}},
  };
  ASSERT_EQ(start(), HQ_OK);
  const ListenPort* serverPort = shtcListenPortFind(state.config, servers_);
  ASSERT_NE(serverPort, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setServerState(c.serverState);
    BridgeConversation conversation;
    expectOutcome(accept(c.port, &conversation), c.expected);
    if (c.expected.findServer) {
      EXPECT_EQ(conversation.server, serverPort->servers);
      EXPECT_EQ(conversation.state, &state);
      EXPECT_EQ(conversation.generation, state.generation.load());
    }
    if (c.port == Port::Own) {
      EXPECT_EQ(conversation.encoded, state.config->operatorEncryption.encodedList);
      EXPECT_EQ(conversation.encodedSize, state.config->operatorEncryption.encodedListSize);
      EXPECT_EQ(conversation.encryptionLevel, state.config->operatorEncryption.requiredLevel);
    }
  }
  setServerState(HQ_SERVER_STATE_RUNNING);
}

TEST_F(BridgeAcceptTest, WithoutAConfigurationOrWhileItIsBusyEveryPortIsRefused) {
  BridgeConversation before;
  expectOutcome(accept(Port::Own, &before),
                {SHTC_E_NOT_ACCEPTING_WORK, SHTC_E_NOT_ACCEPTING_WORK, false, true});

  ASSERT_EQ(start(), HQ_OK);
  // A refresh holds the configuration lock: the request does not wait for it.
  std::promise<void> held, done;
  std::thread refresh([&] {
    state.configLock->hqLockAcquire(1, 1);
    held.set_value();
    done.get_future().wait();
    state.configLock->hqLockRelease();
  });
  held.get_future().wait();
  BridgeConversation busy;
  expectOutcome(accept(Port::Own, &busy), {HQ_E_LOCK_BUSY, HQ_E_LOCK_BUSY, false, true});
  done.set_value();
  refresh.join();
}

TEST_F(BridgeAcceptTest, RequestReadFailureIsReturnedAndNoListenerMeansNothingDone) {
  ASSERT_EQ(start(), HQ_OK);
  FakeConnection connection;
  connection.localPort = own_;
  FakeListener listener(&connection);  // reads no request: HQ_E_NOT_SUPPORTED
  ListenerService* real = state.listener;
  ProtocolBinding binding{shtcBridgeAccept, &state};
  state.listener = &listener;
  EXPECT_EQ(shtcBridgeAccept(&binding, &connection), HQ_E_NOT_SUPPORTED);
  state.listener = nullptr;
  EXPECT_EQ(shtcBridgeAccept(&binding, &connection), HQ_OK);
  EXPECT_EQ(connection.bridge, nullptr);
  state.listener = real;
}

TEST_F(BridgeAcceptTest, SecretOverAClearConnectionIsRefusedBeforeFindServer) {
  ASSERT_EQ(start(), HQ_OK);
  auto withSecret = [](BridgeConversation* conversation) {
    conversation->loginName = u"alice";
    conversation->loginNameLength = 5;
    conversation->secret = u"pw";
  };
  BridgeConversation served;
  withSecret(&served);
  expectOutcome(accept(Port::Servers, &served), {HQ_OK, HQ_E_BRIDGE_CLEAR_CREDENTIAL, true, true});
  EXPECT_EQ(served.identity, nullptr);
  // The own port's runtime logs its callers on itself.
  BridgeConversation own;
  withSecret(&own);
  expectOutcome(accept(Port::Own, &own), {HQ_OK, HQ_OK, false, false});
}

TEST_F(BridgeAcceptTest, RefusalReleasesTheConnectionWhenTheConversationAsks) {
  ASSERT_EQ(start(), HQ_OK);
  FakeConnection connection;
  BridgeConversation conversation;
  conversation.connection = &connection;
  conversation.fail = [](BridgeConversation* self, Status status, uint32_t) -> uint8_t {
    self->finalStatus = status;
    return 1;
  };
  shtcBridgeRefuse(&state, &conversation, SHTC_E_REFUSED_STATE4);
  EXPECT_EQ(conversation.finalStatus, SHTC_E_REFUSED_STATE4);
  EXPECT_TRUE(connection.ended());
  ASSERT_NE(conversation.replySink, nullptr);
  conversation.replySink->release();
}

}  // namespace
}  // namespace hq::testing
