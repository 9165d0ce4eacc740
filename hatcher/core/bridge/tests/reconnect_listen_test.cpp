// Reconnect listens: the port a launched server is handed for its reconnecting client, from the
// port bank or chosen by the system, and what each failure leaves of the bank.
#include <cstring>
#include <string>
#include <vector>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/port_bank.h"
#include "hatcher/core/bridge/reconnect_listen.h"
#include "hatcher/core/tests/lsa_fixture.h"
#include "hatcher/launch/launched_server_ref.h"
#include "hq/socket_service.h"

namespace hq::testing {
namespace {

constexpr RuxUuid kLoadBalanceError = ruxUuidFromText("4F97A569-ED42-4D01-BC46-2F0FB73CDF6E");
constexpr RuxUuid kNoReconnectPorts = ruxUuidFromText("94FFCAE4-B10D-41B6-864B-0F89A515BE74");

// A registered server that answers BeginReconnectListen with `answer` and notes the ports.
class ListeningServer final : public LaunchedServerRef {
 public:
  Status abandon(CallCtx*) override { return HQ_OK; }
  Status close(CallCtx*) override { return HQ_OK; }
  Status administration(CallCtx*) override { return HQ_OK; }
  Status stopServer(CallCtx*) override { return HQ_OK; }
  Status deferredStopServer(CallCtx*) override { return HQ_OK; }
  Status beginReconnectListen(CallCtx*, uint32_t port) override {
    ports.push_back(port);
    return answer;
  }
  void release(CallCtx*) override {}
  Status answer = HQ_OK;
  std::vector<uint32_t> ports;
};

// The system's ports: IPv6 refused or not, IPv4 always 40001.
class ChosenPorts final : public SocketService {
 public:
  Status servicePort(const char16_t*, uint32_t, uint16_t*, uint32_t) override { return HQ_E_NOT_SUPPORTED; }
  Status systemPort(uint32_t family, uint16_t* port) override {
    families.push_back(family);
    if (family == HQ_SOCKET_IPV6 && !ipv6) return HQ_E_SOCKET;
    *port = family == HQ_SOCKET_IPV6 ? 40000 : 40001;
    return HQ_OK;
  }
  bool ipv6 = true;
  std::vector<uint32_t> families;
};

class ReconnectListen : public LsaFixture {
 protected:
  void SetUp() override {
    LsaFixture::SetUp();
    state.sockets = &sockets;
    state.callbacks.state = &state;
  }
  void TearDown() override {
    // Children give their bank ports back as they are freed, before the bank goes.
    state.launchedServers->hqMapClear();
    if (config.portBank) shtcPortBankDestroy(&config);
    config.sslOptions = nullptr;
    LsaFixture::TearDown();
  }
  void bank(std::vector<uint16_t> ports) {
    ASSERT_EQ(shtcPortBankCreate(&config, static_cast<int32_t>(ports.size()), &sink), HQ_OK);
    for (size_t i = 0; i < ports.size(); ++i) ASSERT_EQ(shtcPortBankAdd(&config, int32_t(i), ports[i]), HQ_OK);
  }
  ChildRec* registered(LaunchedServerRef* server) {
    ChildRec* child = addChild();
    child->serverRef = server;
    return child;
  }
  Status listen(const ChildRec* child, uint32_t* port) {
    return shtcCbReconnectListen(&state.callbacks, &ctx, child->serverUuid, port);
  }
  bool raised(const RuxUuid& id) const { return std::memcmp(ctx.exceptionRecord, id.bytes, 16) == 0; }
  bool loggedText(const std::u16string& text) const {
    for (const LogRecord& record : logger.records)
      if (record.text == text) return true;
    return false;
  }

  ChosenPorts sockets;
  ListeningServer server;
  SslOptions ssl{};
};

TEST_F(ReconnectListen, ABankPortIsHandedOutOnceAndKeptByTheServer) {
  bank({9100});
  ChildRec* child = registered(&server);
  uint32_t port = 0;
  ASSERT_EQ(listen(child, &port), HQ_OK);
  EXPECT_EQ(port, 9100u);
  EXPECT_EQ(server.ports, (std::vector<uint32_t>{9100}));
  ASSERT_NE(child->reconnectPort, nullptr);
  EXPECT_TRUE(loggedText(u"Obtaining port 9100 from port bank for reconnect listen."));
  // A second listen while the server holds its port is refused with LoadBalanceError.
  EXPECT_EQ(listen(child, &port), 0xFFFFFFFFu);
  EXPECT_TRUE(raised(kLoadBalanceError));
  // The bank's only port is out: the status says so.
  ChildRec* other = registered(&server);
  EXPECT_EQ(listen(other, &port), HQ_E_LB_NO_RECONNECT_PORTS);
}

TEST_F(ReconnectListen, AFailureAfterTheTakeGivesTheBankPortBack) {
  struct Case {
    const char* what;
    bool registered;
    Status answer;
    Status status;
    const RuxUuid* exception;
  } const cases[] = {
      {"server did not begin", true, HQ_E_LAUNCHED_SERVER_ERROR, HQ_E_LAUNCHED_SERVER_ERROR, nullptr},
      {"no launched-server interface", true, HQ_E_RUX_NO_INTERFACE, 0xFFFFFFFFu, &kNoReconnectPorts},
      {"not registered", false, HQ_OK, 0xFFFFFFFFu, &kLoadBalanceError},
  };
  bank({9100});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logger.records.clear();
    std::memset(ctx.exceptionRecord, 0, sizeof ctx.exceptionRecord);
    server.answer = c.answer;
    ChildRec* child = c.registered ? registered(&server) : addChild();
    uint32_t port = 0;
    EXPECT_EQ(listen(child, &port), c.status);
    if (c.exception) {
      EXPECT_TRUE(raised(*c.exception));
    }
    EXPECT_EQ(child->reconnectPort, nullptr);
    EXPECT_TRUE(loggedText(u"Returning port 9100 to port bank due to error"));
  }
  // The port is in the bank again.
  server.answer = HQ_OK;
  uint32_t port = 0;
  EXPECT_EQ(listen(registered(&server), &port), HQ_OK);
  EXPECT_EQ(port, 9100u);
}

TEST_F(ReconnectListen, WithoutABankTheSystemChoosesWhenSslOptionsExist) {
  ChildRec* child = registered(&server);
  uint32_t port = 0;
  EXPECT_EQ(listen(child, &port), HQ_E_LB_SERVER_IN_USE);
  EXPECT_TRUE(sockets.families.empty());

  config.sslOptions = &ssl;
  sockets.ipv6 = false;
  ASSERT_EQ(listen(child, &port), HQ_OK);
  EXPECT_EQ(port, 40001u);
  EXPECT_EQ(sockets.families, (std::vector<uint32_t>{HQ_SOCKET_IPV6, HQ_SOCKET_IPV4}));
  EXPECT_TRUE(loggedText(u"Attempting to set up listen on IPv6 socket"));
  EXPECT_TRUE(loggedText(u"Unable to use IPv6, trying IPv4"));
  // A system port is not kept in the server's cell: the server may be asked again.
  EXPECT_EQ(child->reconnectPort, nullptr);
  sockets.ipv6 = true;
  ASSERT_EQ(listen(child, &port), HQ_OK);
  EXPECT_EQ(port, 40000u);
}

TEST_F(ReconnectListen, AnUnknownServerHasNoReconnect) {
  uint8_t key[16] = {0xEE};
  uint32_t port = 7;
  EXPECT_EQ(shtcCbReconnectListen(&state.callbacks, &ctx, key, &port), SHTC_E_CONTEXT_503);
  EXPECT_EQ(port, 7u);
}

}  // namespace
}  // namespace hq::testing
