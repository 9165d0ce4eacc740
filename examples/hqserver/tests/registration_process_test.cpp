// A version-2 hqserver registered by the hatcher, which the test plays: after the Connect Back
// conversation (or straight after the hello when no client waits at the hatcher) the test opens a
// remote-call session on the same connection as the caller, calls SetActivity,
// BeginReconnectListen and Close or Abandon, and sees the server end once its client is done, or
// at once without one.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "examples/hqserver/tests/hatcher_double.h"
#include "hq/launched_server_iface.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/session_opening.h"

namespace hqserver {
namespace {

using hq::Status;
namespace launched = hq::launched;
namespace transport = hq::transport;
namespace wire = hq::wire;

// The hatcher's LaunchedServerActivity: hqserver does not call it.
class Activity final : public transport::RemoteObject {
 public:
  Status invoke(transport::RemoteConnection&, uint16_t, const std::vector<wire::CallValue>&,
                wire::Reply*) override {
    return hq::HQ_E_RUX_NO_METHOD;
  }
  std::shared_ptr<RemoteObject> query(const hq::RuxUuid&) override { return nullptr; }
};

wire::CallValue text(const char16_t* value) {
  return {hq::RUX_ARG_STRING, std::optional<std::u16string>(value)};
}

// The hatcher's session on the Connect Back connection, with the server's LaunchedRuxServer_1_0.
class HatcherSession {
 public:
  explicit HatcherSession(int connection) {
    wire::Hello hello;
    hello.clsid = launched::kLaunchedServerObject;
    hello.clientHost = u"hatcher";
    wire::WireRef root;
    int stream = fcntl(connection, F_DUPFD_CLOEXEC, 0);
    opened = transport::openSession(transport::plainStream(stream), hello, {}, &connection_, &root);
    if (opened != hq::HQ_OK) return;
    EXPECT_EQ(root.iid, launched::kLaunchedServerObject);
    wire::WireRef none;
    EXPECT_EQ(connection_->query(root, launched::kServerAdministration, &none),
              hq::HQ_E_RUX_NO_INTERFACE);
    opened = connection_->query(root, launched::kLaunchedRuxServer, &rux_);
  }
  ~HatcherSession() {
    if (connection_) connection_->close();
  }

  // The method's status, or the call's failure.
  uint32_t call(uint16_t method, std::vector<wire::CallValue> args) {
    wire::Reply reply;
    Status status = connection_->call(rux_, method, std::move(args), &reply);
    return status == hq::HQ_OK ? reply.status : status;
  }
  uint32_t setActivity(const char16_t* uniqueId, const char16_t* hatcherName) {
    wire::WireRef activity;
    EXPECT_EQ(connection_->exportObject(std::make_shared<Activity>(),
                                        launched::kLaunchedServerActivity, &activity),
              hq::HQ_OK);
    return call(launched::kSetActivityMethod,
                {text(uniqueId), text(hatcherName), {hq::RUX_ARG_INTERFACE, activity}});
  }

  Status opened = hq::HQ_E_CLOSED;

 private:
  std::unique_ptr<transport::RemoteConnection> connection_;
  wire::WireRef rux_;
};

constexpr char16_t kUniqueId[] = u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
const std::string kRegistered =
    "hqserver registered 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9 with hatcher-one\n";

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
    EXPECT_EQ(session.call(launched::kBeginReconnectListenMethod, {{hq::RUX_ARG_I32, 9000}}),
              hq::HQ_E_NOT_SUPPORTED);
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
  ProofInEnvironment proof(kProofText);
  HatcherDouble hatcher;
  SpawnedServer server;
  std::string error;
  ASSERT_TRUE(spawnServer(HQSERVER_PATH, {"-objectserverparms", hatcher.parms(6)}, -1, true,
                          &server, &error))
      << error;
  ASSERT_TRUE(hatcher.accept());
  EXPECT_EQ(hatcher.read(7), std::string("\x81\x02\x00\x06\x00\x00\x00", 7));
  hatcher.read(16);
  {
    HatcherSession session(hatcher.connection());
    ASSERT_EQ(session.opened, hq::HQ_OK);
    EXPECT_EQ(session.setActivity(kUniqueId, u"hatcher-one"), 0u);
    EXPECT_EQ(session.call(launched::kCloseMethod, {}), 0u);
  }
  EXPECT_EQ(readToEnd(server.errorOutput, kPatience), kRegistered);
  close(server.errorOutput);
  int status = waitEnded(server.pid, kPatience);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace hqserver
