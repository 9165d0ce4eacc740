// The class's StartServer with hqserver processes launched by a Server Hatcher started in this
// process (the launch driver, the standard launch service, the launch extension and Connect
// Back, all real): a server that connects back, servers that exit before they do, one that hangs
// past its launch time-out (stopped, its process gone), a request of another configuration and a
// launch refused before any record exists.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "examples/hqserver/testing/server_process.h"
#include "hatcher/class/component.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/launching/start_server.h"
#include "hatcher/launch/launch_service.h"
#include "hq/rux.h"
#include "runtime/rux/session_bind.h"
#include "runtime/testsupport/claimed_port.h"
#include "runtime/testsupport/recording_sink.h"
#include "tests/e2e/launch/launch_hatcher.h"

namespace hq::launchtest {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kPatience{60000};  // a hang guard, never a speed requirement
const std::regex kStarted{R"(Server process (\d+) started)"};

std::string hqserver(const std::string& options) { return std::string(HQSERVER_PATH) + " " + options; }

// The standard service launches a plain server only for a client, and StartServer names none:
// while this lives, a client stands in front of the definition's own service, so that everything
// else of the launch is the real one. The client outlives the servers, which keep pointing at it.
class GivenClient final : public LaunchService {
 public:
  GivenClient(ServerDef* def, LaunchClient* client)
      : def_(def), inner_(def->launchService), client_(client) {
    def->launchService = this;
  }
  ~GivenClient() { def_->launchService = inner_; }
  Status destroy() override { return HQ_OK; }
  ServerDef* definition() const override { return inner_->definition(); }
  HatcherConfig* configuration() const override { return inner_->configuration(); }
  Status prepareChild(CallCtx* ctx, const LaunchArgs* args, uint8_t key[16], StatusSink* sink,
                      ChildRec** child) override {
    LaunchArgs withClient = *args;
    withClient.client = client_;
    return inner_->prepareChild(ctx, &withClient, key, sink, child);
  }
  Status buildRequest(CallCtx* ctx, ChildRec* child, StatusSink* sink, LaunchRequest** out) override {
    return inner_->buildRequest(ctx, child, sink, out);
  }
  Status start(LaunchRequest* request, StatusSink* sink) override { return inner_->start(request, sink); }
  Status freeRequest(LaunchRequest* request) override { return inner_->freeRequest(request); }

 private:
  ServerDef* def_;
  LaunchService* inner_;
  LaunchClient* client_;
};

// True while pid is a process this one started and has not collected (running or a zombie).
bool stillOurs(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line, parent = "PPid:\t" + std::to_string(getpid());
  while (std::getline(status, line))
    if (line == parent) return true;
  return false;
}

class StartServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_), 0);
    client_ = std::make_unique<SocketClient>(1, sockets_[1], nullptr);
  }
  void TearDown() override {
    if (hatcher_.state().launchedServers) {
      ::shutdown(sockets_[0], SHUT_RDWR);  // a registered server ends with its client
      EXPECT_TRUE(hatcher_.awaitChildrenGone(0, kPatience)) << hatcher_.log();
    }
    hatcher_.stop();
    close(sockets_[0]);
    close(sockets_[1]);
  }

  void start(const std::vector<ServerLines>& servers) {
    std::vector<ServerLines> lines = servers;
    uint16_t bridgePort = testing::claimedPort();
    for (ServerLines& line : lines) line.port = bridgePort;
    std::string error;
    ASSERT_TRUE(hatcher_.start(hatcherLdif(testing::claimedPort(), lines), LOG_DEBUG, &error))
        << error;
  }
  // StartServer of the definition, its launch given the test's client when withClient.
  Status startServer(ServerDef* def, double generation, bool withClient = true) {
    std::optional<GivenClient> client;
    if (withClient) client.emplace(def, client_.get());
    Component component;
    component.state = &hatcher_.state();
    BoundCallCtx bound;
    EXPECT_EQ(bound.status(), HQ_OK);
    CallCtx* ctx = bound.get();
    ctx->sink = &sink_;
    ShtcStartRequest request{generation, def};
    Status status = shtcStartServer(&component, ctx, &request);
    EXPECT_EQ(ctx->resultCode, status);
    return status;
  }
  double generation() { return hatcher_.state().generation.load(); }
  bool posted(uint32_t msgId) const {
    for (const testing::Post& post : sink_.posts)
      if (post.msgId == msgId && post.severity == HQ_SEV_ERROR) return true;
    return false;
  }
  // The pid of the launched server, from its greeting to the client.
  pid_t greetedPid() {
    std::string greeting;
    EXPECT_TRUE(hqserver::readLine(sockets_[0], kPatience, &greeting)) << hatcher_.log();
    size_t space = greeting.rfind(' ');
    return space == std::string::npos ? -1 : std::atoi(greeting.c_str() + space + 1);
  }

  // The process number of the last "Server process N started" line the hatcher logged.
  pid_t launchedPid() {
    std::string log = hatcher_.log();
    pid_t pid = -1;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), kStarted); it != std::sregex_iterator(); ++it)
      pid = std::stoi((*it)[1].str());
    return pid;
  }

  LaunchHatcher hatcher_;
  testing::RecordingSink sink_;
  int sockets_[2] = {-1, -1};  // the test's end, the server's end
  std::unique_ptr<SocketClient> client_;
};

TEST_F(StartServer, ReturnsOnceTheServerConnectedBack) {
  start({{"back", 0, hqserver("--kind back"), ""}});
  ServerDef* def = hatcher_.server("back");
  ASSERT_NE(def, nullptr);
  ASSERT_EQ(startServer(def, generation()), HQ_OK) << hatcher_.log();
  EXPECT_EQ(hatcher_.state().launchedServers->count(), 1u);
  EXPECT_EQ(hatcher_.state().serversLaunched.load(), 1u);
  EXPECT_GT(greetedPid(), 0);
  EXPECT_TRUE(sink_.posts.empty());
}

// Nothing is launched for a request of another configuration, nor while the configuration is
// being replaced.
TEST_F(StartServer, AnotherGenerationOrABusyConfigurationIsRefusedAtOnce) {
  start({{"back", 0, hqserver("--kind back"), ""}});
  ServerDef* def = hatcher_.server("back");
  ASSERT_NE(def, nullptr);
  struct Case {
    const char* what;
    double generationOffset;
    bool lockHeld;
  } const cases[] = {{"an older generation", -1, false}, {"a newer generation", 1, false},
                     {"the configuration lock held", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sink_.posts.clear();
    if (c.lockHeld) hatcher_.state().configLock->hqLockAcquire(1, 1);
    EXPECT_EQ(startServer(def, generation() + c.generationOffset), SHTC_E_CONFIG_BUSY);
    if (c.lockHeld) hatcher_.state().configLock->hqLockRelease();
    EXPECT_TRUE(posted(SHTC_E_CONFIG_BUSY));
    EXPECT_EQ(hatcher_.state().serversLaunched.load(), 0u);
    EXPECT_EQ(hatcher_.state().launchedServers->count(), 0u);
  }
}

// The call fails with what the server's end posted: the end reason of the exit table, else
// HQ_E_SERVER_ENDED.
TEST_F(StartServer, AServerThatExitsBeforeItConnectsBackGivesItsExitStatus) {
  struct Case {
    const char* server;
    const char* options;
    Status expected;
  } const cases[] = {
      {"exit17", "--exit 17", SHTC_E_EXIT_17},
      {"exit104", "--exit 104", SHTC_E_EXIT_102 + 2 * (104 - 102)},
      {"exit50", "--exit 50", SHTC_E_EXIT_OTHER},
      {"exit3", "--exit 3", HQ_E_SERVER_ENDED},
  };
  std::vector<ServerLines> servers;
  for (const Case& c : cases) servers.push_back({c.server, 0, hqserver(c.options), ""});
  start(servers);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    sink_.posts.clear();
    ServerDef* def = hatcher_.server(c.server);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(startServer(def, generation()), c.expected) << hatcher_.log();
    EXPECT_TRUE(posted(SHTC_MSG_LAUNCH_FAILED));
    EXPECT_EQ(hatcher_.state().launchedServers->count(), 0u);
    EXPECT_GT(greetedPid(), 0);
  }
  EXPECT_EQ(hatcher_.state().serversLaunched.load(), std::size(cases));
}

// The wait ends with the definition's launch time-out: the server is stopped (one that ignores
// SIGTERM too) and leaves the table before the call returns, and its process is collected.
TEST_F(StartServer, AHangingServerIsStoppedAtItsLaunchTimeOut) {
  start({{"hang", 0, hqserver("--hang --ignore-term"), ""}});
  ServerDef* def = hatcher_.server("hang");
  ASSERT_NE(def, nullptr);
  def->launchTimeoutMs = 300;
  EXPECT_EQ(startServer(def, generation()), SHTC_E_LAUNCH_TIMEOUT) << hatcher_.log();
  EXPECT_TRUE(posted(SHTC_E_LAUNCH_TIMEOUT));
  EXPECT_EQ(hatcher_.state().launchedServers->count(), 0u);
  // The process may be stopped before it greets (its start can outlast 300 ms on a busy
  // machine): its number comes from the hatcher's own account of the start.
  pid_t pid = launchedPid();
  ASSERT_GT(pid, 0) << hatcher_.log();
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (stillOurs(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_FALSE(stillOurs(pid)) << "the server's process was left running";
  EXPECT_TRUE(hatcher_.awaitChildrenGone(0, kPatience));
  EXPECT_EQ(hatcher_.state().serversFailed.load(), 1u);
}

// The standard service launches a plain server only for a client: StartServer names none, so
// the launch is refused before any record exists, and nothing is waited for.
TEST_F(StartServer, ALaunchRefusedBeforeAnyRecordIsNotWaitedFor) {
  start({{"plain", 0, hqserver("--kind plain"), ""}});
  ServerDef* def = hatcher_.server("plain");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(startServer(def, generation(), false), HQ_E_INVALID_ARG);
  EXPECT_TRUE(posted(HQ_E_INVALID_ARG));
  EXPECT_EQ(hatcher_.state().launchedServers->count(), 0u);
  EXPECT_EQ(hatcher_.state().serversLaunched.load(), 0u);
}

}  // namespace
}  // namespace hq::launchtest
