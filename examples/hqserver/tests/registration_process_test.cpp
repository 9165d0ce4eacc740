// A version-2 hqserver registered by the hatcher, which the test plays: after the Connect Back
// conversation (or straight after the hello when no client waits at the hatcher) the test opens a
// remote-call session on the same connection as the caller, calls SetActivity,
// BeginReconnectListen and Close or Abandon, and sees the server end once its client is done, or
// at once without one.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "examples/hqserver/tests/hatcher_double.h"
#include "examples/hqserver/tests/hatcher_session.h"
#include "hq/launched_server_iface.h"

namespace hqserver {
namespace {

namespace launched = hq::launched;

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
