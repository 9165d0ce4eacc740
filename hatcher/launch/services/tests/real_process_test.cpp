// Launches of real processes through the launch extension hqels: the exit table with real exit
// statuses and a killing signal, and a command that cannot run.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "hatcher/launch/services/obls_standard.h"
#include "hatcher/launch/tests/launch_fixture.h"
#include "hq/text.h"

namespace hq::testing {
namespace {

class RealProcess : public LaunchFixture {
 protected:
  void SetUp() override {
    // Servers run as the test's own user, root too when the tests run as root.
    kernelConfig.options.push_back("LAUNCH.ALLOWROOT");
    LaunchFixture::SetUp();
    state.launchExtension = nullptr;  // the real one, loaded by the first start
    startWorker();
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_), 0);
    client.socket = sockets_[0];
  }
  void TearDown() override {
    drain();
    if (service) service->destroy();
    if (state.launchExtension) state.launchExtension->release();
    state.launchExtension = nullptr;
    ::close(sockets_[0]);
    ::close(sockets_[1]);
    LaunchFixture::TearDown();
  }
  Status launch(const char16_t* text) {
    command.command = const_cast<char16_t*>(text);
    command.commandLength = textLength(text);
    if (!service) service = static_cast<StandardLaunchService*>(oblsStandardCreate(&def, &config));
    LaunchArgs args{};
    args.client = &client;
    uint8_t key[16] = {};
    return shtcLaunch(service, &args, key, &sink);
  }
  // Polls until the worker has ended every launched server (bounded, not a timing check).
  void waitForEnds() {
    for (int i = 0; i < 1000 && tableCount() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    drain();
  }
  std::string posted() const {
    std::string text;
    for (const Post& post : sink.posts) text += " " + std::string(post.text.begin(), post.text.end());
    return text;
  }
  FakeClient client;
  StandardLaunchService* service = nullptr;
  int sockets_[2] = {-1, -1};
};

TEST_F(RealProcess, ExitStatusesReachTheExitTable) {
  struct Case {
    const char16_t* command;
    uint32_t message;
  } const cases[] = {
      {u"/bin/sh -c \"exit 104\"", SHTC_MSG_EXIT_104},
      {u"/bin/sh -c \"exit 17\"", SHTC_MSG_EXIT_17},
      // A killing signal is never read as an exit code of the table.
      {u"/bin/sh -c \"kill -9 $$\"", SHTC_MSG_EXIT_OTHER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command, c.command + textLength(c.command)));
    if (!state.workQueue) startWorker();
    logger.records.clear();
    ASSERT_EQ(launch(c.command), HQ_OK) << posted();
    waitForEnds();
    EXPECT_EQ(tableCount(), 0u);
    EXPECT_TRUE(logged(c.message, LOG_ERROR));
    EXPECT_TRUE(logged(SHTC_MSG_PROCESS_ENDED, LOG_INFO));
  }
  EXPECT_EQ(state.serversRunning.load(), 0u);
  EXPECT_EQ(state.serversLaunched.load(), 3u);
}

TEST_F(RealProcess, CommandThatCannotRunFailsTheLaunch) {
  EXPECT_NE(launch(u"/nonexistent/hqserver"), HQ_OK);
  EXPECT_EQ(tableCount(), 0u);
  EXPECT_EQ(std::u16string(logical.lastAccessStatus), u"Failed");
  EXPECT_EQ(state.serversRunning.load(), 0u);
}

}  // namespace
}  // namespace hq::testing
