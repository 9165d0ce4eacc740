// A version-2 hqserver registered by the hatcher, which the test plays: after the Connect Back
// conversation (or straight after the hello when no client waits at the hatcher) the test opens a
// remote-call session on the same connection as the caller, calls SetActivity and Close or
// Abandon, and sees the server end once its client is done, or at once without one. Asked to
// listen for a reconnecting client, the server serves one on the port it was given (or one the
// system chose) and gives the port back once that client is done.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "examples/hqserver/tests/hatcher_double.h"
#include "examples/hqserver/tests/hatcher_session.h"
#include "hq/launched_server_iface.h"

namespace hqserver {
namespace {

namespace launched = hq::launched;

const std::string kRegistered =
    "hqserver registered 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9 with hatcher-one\n";

// An hqserver started without a client (child id `cid`) that connected back to the hatcher the
// test plays, which read its hello.
class ServerWithoutClient {
 public:
  // `moreParms` follow the hatcher's server parameters.
  explicit ServerWithoutClient(int cid, const std::string& moreParms = "",
                               std::vector<std::string> options = {}) {
    std::string error;
    options.insert(options.begin(), {"-objectserverparms", hatcher.parms(cid) + moreParms});
    started = spawnServer(HQSERVER_PATH, options, -1, true, &server, &error) &&
              hatcher.accept();
    if (started) hello = hatcher.read(7 + 16);
  }
  std::string errorsToEnd() { return readToEnd(server.errorOutput, kPatience); }
  // The exit status once it ended, -1 when it did not exit.
  int exitStatus() {
    close(server.errorOutput);
    int status = waitEnded(server.pid, kPatience);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ProofInEnvironment proof{kProofText};
  HatcherDouble hatcher;
  SpawnedServer server;
  bool started = false;
  std::string hello;
};

TEST(RegistrationProcess, TheHatcherRegistersTheServerWhichEndsOnceItsClientIsDone) {
  struct Case {
    const char* what;
    bool forwardsRequest;  // false: nobody waits at the hatcher; the session follows the hello
    uint16_t end;
  };
  const Case cases[] = {{"close", true, launched::kCloseMethod},
                        {"abandon", true, launched::kAbandonMethod},
                        {"no request", false, launched::kCloseMethod}};
  for (const Case& c : cases) {
    ProofInEnvironment proof(kProofText);
    HatcherDouble hatcher;
    HandedClient handed;
    handed.start({"-objectserverparms", hatcher.parms(5)});
    ASSERT_TRUE(hatcher.accept()) << c.what;
    hatcher.read(7 + 16);
    if (c.forwardsRequest) {
      hatcher.send(version2Request());
      EXPECT_EQ(hatcher.read(1), std::string(1, '\0'));
      hatcher.send(transferRecord("before\n"));
    }
    HatcherSession session(hatcher.connection());
    ASSERT_EQ(session.opened, hq::HQ_OK) << c.what;
    EXPECT_EQ(session.setActivity(kUniqueId, u"hatcher-one"), 0u) << c.what;
    EXPECT_EQ(handed.greeting(), handed.expectedGreeting("server"));
    std::string line;
    if (c.forwardsRequest) {
      ASSERT_TRUE(readLine(handed.client(), kPatience, &line));
      EXPECT_EQ(line, "before\n");
    }
    EXPECT_EQ(session.call(c.end, {}), 0u) << c.what;
    sendText(handed.client(), "after\n");  // the client is still served
    ASSERT_TRUE(readLine(handed.client(), kPatience, &line));
    EXPECT_EQ(line, "after\n");
    close(handed.client());
    EXPECT_EQ(handed.errors(), kRegistered) << c.what;
    EXPECT_EQ(exitStatus(handed), 0) << c.what;
  }
}

TEST(RegistrationProcess, WithoutAClientTheServerEndsWhenTheHatcherClosesIt) {
  ServerWithoutClient started(6);
  ASSERT_TRUE(started.started);
  EXPECT_EQ(started.hello.substr(0, 7), std::string("\x81\x02\x00\x06\x00\x00\x00", 7));
  {
    HatcherSession session(started.hatcher.connection());
    ASSERT_EQ(session.opened, hq::HQ_OK);
    EXPECT_EQ(session.setActivity(kUniqueId, u"hatcher-one"), 0u);
    EXPECT_EQ(session.call(launched::kCloseMethod, {}), 0u);
  }
  EXPECT_EQ(started.errorsToEnd(), kRegistered);
  EXPECT_EQ(started.exitStatus(), 0);
}

// The hatcher's LaunchedServerActivity: every call answered with 0, the ports given back kept.
class PortsGivenBack final : public hq::transport::RemoteObject,
                             public std::enable_shared_from_this<PortsGivenBack> {
 public:
  hq::Status invoke(hq::transport::RemoteConnection&, uint16_t method,
                    const std::vector<hq::wire::CallValue>& args, hq::wire::Reply*) override {
    constexpr uint16_t kReturnReconnectPort = 10;
    if (method == kReturnReconnectPort && args.size() == 2 && args[1].kind == hq::RUX_ARG_I32) {
      std::lock_guard<std::mutex> hold(mutex_);
      ports_.push_back(std::get<int32_t>(args[1].data));
      changed_.notify_all();
    }
    return hq::HQ_OK;
  }
  std::shared_ptr<RemoteObject> query(const hq::RuxUuid& iid) override {
    return iid == launched::kLaunchedServerActivity ? shared_from_this() : nullptr;
  }
  std::vector<int32_t> waitForPort() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, kPatience, [&] { return !ports_.empty(); });
    return ports_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> ports_;
};

// A loopback socket bound to a port the system chose, listening when asked: the port is known to
// be taken while it is open, and free (for a while) once closed.
struct TakenPort {
  explicit TakenPort(bool listening) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    if (listening) EXPECT_EQ(listen(fd, 1), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin6_port);
  }
  ~TakenPort() { close(fd); }
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint16_t port = 0;
};

int connectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  close(fd);
  return -1;
}

TEST(RegistrationProcess, AReconnectPortServesItsClientAndIsGivenBackOnceTheClientIsDone) {
  struct Case {
    const char* what;
    bool systemChooses;  // BeginReconnectListen(0)
    std::string opening;  // what the client sends before its line
    bool delayed;  // launched for a delayed connection: it ends with that client, unasked
  };
  const Case cases[] = {{"a port given, a redirected client", false, version2Request(), false},
                        {"the system's choice, a plain client", true, "", false},
                        {"a delayed connection's client", true, version2Request(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerWithoutClient started(7, c.delayed ? " delayconn" : "", {"--lsa-clients"});
    ASSERT_TRUE(started.started);
    HatcherSession session(started.hatcher.connection());
    ASSERT_EQ(session.opened, hq::HQ_OK);
    auto activity = std::make_shared<PortsGivenBack>();
    EXPECT_EQ(session.setActivity(kUniqueId, u"hatcher-one", activity), 0u);
    std::string line;
    ASSERT_TRUE(readLine(started.server.errorOutput, kPatience, &line));
    EXPECT_EQ(line, kRegistered);

    uint16_t given = 0;
    if (!c.systemChooses) given = TakenPort(false).port;
    EXPECT_EQ(
        session.call(launched::kBeginReconnectListenMethod, {{hq::RUX_ARG_I32, int32_t{given}}}),
        0u);
    ASSERT_TRUE(readLine(started.server.errorOutput, kPatience, &line));
    const std::string said = "hqserver listens for a reconnecting client on port ";
    ASSERT_EQ(line.rfind(said, 0), 0u) << line;
    const auto port = static_cast<uint16_t>(std::stoi(line.substr(said.size())));
    if (!c.systemChooses) EXPECT_EQ(port, given);

    int client = connectTo(port);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(readLine(client, kPatience, &line));
    EXPECT_EQ(line, "hqserver server " + std::to_string(started.server.pid) + "\n");
    sendText(client, c.opening + "again\n");
    EXPECT_TRUE(readLine(client, kPatience, &line));
    EXPECT_EQ(line, "again\n");
    close(client);
    EXPECT_EQ(activity->waitForPort(), std::vector<int32_t>{port});
    EXPECT_EQ(connectTo(port), -1);  // closed with its return

    if (!c.delayed) EXPECT_EQ(session.call(launched::kCloseMethod, {}), 0u);
    // The port is back before the client is reported gone: a balancer told of a free server
    // asks it for a port at once.
    EXPECT_EQ(started.errorsToEnd(),
              "lsa ClientIn 0x00000000\nlsa ReturnReconnectPort 0x00000000\nlsa ClientOut 0x00000000\n");
    EXPECT_EQ(started.exitStatus(), 0);
  }
}

TEST(RegistrationProcess, APortTheServerCannotBindIsRefused) {
  ServerWithoutClient started(8);
  ASSERT_TRUE(started.started);
  TakenPort taken(true);
  {
    HatcherSession session(started.hatcher.connection());
    ASSERT_EQ(session.opened, hq::HQ_OK);
    EXPECT_EQ(session.setActivity(kUniqueId, u"hatcher-one"), 0u);
    EXPECT_EQ(session.call(launched::kBeginReconnectListenMethod,
                           {{hq::RUX_ARG_I32, int32_t{taken.port}}}),
              hq::HQ_E_NOT_SUPPORTED);
    EXPECT_EQ(session.call(launched::kBeginReconnectListenMethod, {{hq::RUX_ARG_I32, 70000}}),
              hq::HQ_E_NOT_SUPPORTED);
    EXPECT_EQ(session.call(launched::kCloseMethod, {}), 0u);
  }
  const std::string errors = started.errorsToEnd();
  EXPECT_EQ(errors.rfind(kRegistered + "hqserver: no reconnect port: cannot listen on port " +
                             std::to_string(taken.port),
                         0),
            0u)
      << errors;
  EXPECT_NE(errors.find("hqserver: no reconnect port: no port 70000\n"), std::string::npos)
      << errors;
  EXPECT_EQ(started.exitStatus(), 0);
}

}  // namespace
}  // namespace hqserver
