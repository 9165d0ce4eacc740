// hqserver as a real process: the client socket handed over in ZEL_SOCKET (one end of a socket
// pair), the greeting and echo, the test options, a port of its own, and its refusals.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "examples/hqserver/tests/handed_client.h"
#include "runtime/testsupport/claimed_port.h"
#include "runtime/testsupport/loopback_port.h"

namespace hqserver {
namespace {

// The tests start hqserver, talk to it over a socket and judge it by its echo, its error output
// and the way it ended. HandedClient gives up its copy of the server's end after the launch, so
// end of file at the client means that the server has let go of the socket. ended() reaps the
// process and forgets its pid; the expected greeting, the look into /proc and the signals all need
// that pid and must come first. Clients of the server's own port retry until it listens, as
// nothing announces that moment.
TEST(HqserverProcess, GreetsThenEchoesLinesUntilTheClientCloses) {
  HandedClient handed;
  // The parameters name a Connect Back port, but no ZEL_CBPROOF is set here, so the server just
  // serves the client it was handed.
  handed.start({"--kind", "workspace", "-nologo", "-objectserver", "-objectserverparms",
                "protocol=bridge spawned spp=8581 cid=12 cel=none"});
  EXPECT_EQ(handed.greeting(), handed.expectedGreeting("workspace"));
  sendText(handed.client(), "one\ntw");
  sendText(handed.client(), "o\nthree");  // the last line has no end: sent back at the close
  // Closes only the sending direction. The server sees the end of its input, while the client can
  // still receive what remains of the echo.
  shutdown(handed.client(), SHUT_WR);
  EXPECT_EQ(readToEnd(handed.client(), kPatience), "one\ntwo\nthree");
  int status = handed.ended();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HqserverProcess, AnInetdClientIsStandardInputAndOutput) {
  HandedClient handed;
  // ZEL_SOCKET is not set in this launch, so the server has to find its client through --inetd
  // alone.
  handed.startInetd({"--inetd", "--kind", "inetd"});
  EXPECT_EQ(handed.greeting(), handed.expectedGreeting("inetd"));
  sendText(handed.client(), "first\nsecond");
  shutdown(handed.client(), SHUT_WR);
  EXPECT_EQ(readToEnd(handed.client(), kPatience), "first\nsecond");
  int status = handed.ended();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HqserverProcess, ExitsWithTheStatusItIsGivenAfterTheGreeting) {
  // An exit status keeps only eight bits, so 255 is the largest value that comes back unchanged.
  // The client neither sends nor closes anything: the server must leave by itself once it has
  // greeted.
  for (const char* code : {"0", "1", "17", "104", "255"}) {
    HandedClient handed;
    handed.start({"--exit", code});
    EXPECT_EQ(handed.greeting(), handed.expectedGreeting("server"));
    int status = handed.ended();
    ASSERT_TRUE(WIFEXITED(status)) << code;
    EXPECT_EQ(WEXITSTATUS(status), std::stoi(code));
  }
}

// The signal bits a process ignores, from /proc.
uint64_t ignoredSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The seven characters of "SigIgn:" are skipped; stoull passes over the blank after them and
  // reads the mask as hexadecimal.
  while (std::getline(status, line))
    if (line.rfind("SigIgn:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  ADD_FAILURE() << "no SigIgn line for " << pid;
  return 0;
}

TEST(HqserverProcess, HangsUntilASignalEndsIt) {
  struct Case {
    std::vector<std::string> arguments;
    bool ignoresTerm;
  };
  const Case cases[] = {{{"--hang"}, false}, {{"--hang", "--ignore-term"}, true}};
  // Signal n is bit n - 1 of the mask, so SIGTERM, 15 on Linux, is bit 14 or 0x4000.
  const uint64_t termBit = uint64_t{1} << (SIGTERM - 1);
  for (const Case& c : cases) {
    HandedClient handed;
    handed.start(c.arguments);
    EXPECT_EQ(handed.greeting(), handed.expectedGreeting("server"));  // options are set by now
    EXPECT_EQ((ignoredSignals(handed.pid()) & termBit) != 0, c.ignoresTerm);
    kill(handed.pid(), SIGTERM);
    // An ignored SIGTERM is dropped as it is sent, so only SIGKILL can end that one.
    if (c.ignoresTerm) kill(handed.pid(), SIGKILL);
    int status = handed.ended();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // Both signals are sent to the server that ignores SIGTERM, so the reported one matters:
    // SIGTERM there would mean that the option had no effect.
    EXPECT_EQ(WTERMSIG(status), c.ignoresTerm ? SIGKILL : SIGTERM);
  }
}

TEST(HqserverProcess, RefusesWhatItCannotUseWithStatus2AndWhy) {
  struct Case {
    std::vector<std::string> arguments;
    const char* zelSocket;  // null: the socket pair's end
    std::string error;
    bool usage;
  };
  // The pipe stays open through the loop so that its number can't be reused by one of the sockets
  // each round opens; otherwise the descriptor named in ZEL_SOCKET might be a socket after all.
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  std::string pipeNumber = std::to_string(pipeEnds[0]);
  // A null zelSocket passes the real socket, which leaves the arguments as the only fault. An
  // empty string is a different case: the variable is set but holds no number.
  const Case cases[] = {
      {{"--bogus"}, nullptr, "hqserver: unknown option --bogus\n", true},
      {{"-objectserverparms", "cel='x"}, nullptr,
       "hqserver: server parameter cel opens a quote it does not close\n", true},
      {{}, "12x", "hqserver: ZEL_SOCKET is \"12x\", not a descriptor number\n", false},
      {{}, pipeNumber.c_str(),
       "hqserver: ZEL_SOCKET names descriptor " + pipeNumber + ", which is not an open socket\n",
       false},
      {{}, "", "hqserver: ZEL_SOCKET is \"\", not a descriptor number\n", false},
  };
  for (const Case& c : cases) {
    HandedClient handed;
    handed.start(c.arguments, c.zelSocket);
    std::string errors = handed.errors();
    int status = handed.ended();
    ASSERT_TRUE(WIFEXITED(status)) << c.error;
    EXPECT_EQ(WEXITSTATUS(status), 2) << c.error;
    // Only the beginning is compared, because errors in the arguments add a line that points to
    // --help. Errors in ZEL_SOCKET do not, as the usage would not help there.
    EXPECT_EQ(errors.substr(0, c.error.size()), c.error);
    EXPECT_EQ(errors.find("Try 'hqserver --help'") != std::string::npos, c.usage) << errors;
    // The full usage text must not appear in either kind of error, so that the reason stays easy
    // to find.
    EXPECT_EQ(errors.find("usage: hqserver"), std::string::npos) << errors;
  }
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

TEST(HqserverProcess, WithoutAClientOrAPortThereIsNothingToServe) {
  SpawnedServer server;
  std::string error;
  // With neither a socket nor arguments the server must say what is missing and exit with 2, not
  // wait for a client that can't come.
  ASSERT_TRUE(spawnServer(HQSERVER_PATH, {}, -1, true, &server, &error)) << error;
  EXPECT_EQ(readToEnd(server.errorOutput, kPatience),
            "hqserver: no client: ZEL_SOCKET is not set and no port was given\n");
  close(server.errorOutput);
  int status = waitEnded(server.pid, kPatience);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

// A client of the server's own port, once it listens.
int connectWhenListening(uint16_t port) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = hq::testing::loopbackAddress(port);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      return client;
    // A refused connect only means that the server is not listening yet, so the socket is dropped
    // and a new one tried 10 ms later.
    close(client);
    std::this_thread::sleep_for(milliseconds(10));
  }
  return -1;
}

TEST(HqserverProcess, AMultiUserServerServesItsPortBesideTheHandedClient) {
  uint16_t port = hq::testing::claimedPort();
  HandedClient handed;
  handed.start({"--kind", "procsvc", "-objectserverparms",
                "multiuser port=" + std::to_string(port) + " zellangrunas=client"});
  EXPECT_EQ(handed.greeting(), handed.expectedGreeting("procsvc"));
  // Both connections are open before either is read, and the second is read first. A server that
  // finished one client before taking the next would leave clients[1] without a greeting until
  // readLine gives up.
  int clients[2] = {connectWhenListening(port), connectWhenListening(port)};
  for (int i : {1, 0}) {  // served at once, not one after the other
    ASSERT_GE(clients[i], 0);
    std::string line;
    ASSERT_TRUE(readLine(clients[i], kPatience, &line));
    EXPECT_EQ(line, handed.expectedGreeting("procsvc"));
    sendText(clients[i], "client " + std::to_string(i) + "\n");
    ASSERT_TRUE(readLine(clients[i], kPatience, &line));
    EXPECT_EQ(line, "client " + std::to_string(i) + "\n");
    close(clients[i]);
  }
  // The handed client has stayed connected all along and must still get its echo after the port's
  // clients have gone.
  sendText(handed.client(), "handed\n");
  std::string line;
  ASSERT_TRUE(readLine(handed.client(), kPatience, &line));
  EXPECT_EQ(line, "handed\n");
  // A multi-user server keeps its port open for further clients, so the test ends it with a
  // signal; the wait status then shows that it was running until that point.
  kill(handed.pid(), SIGTERM);
  int status = handed.ended();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
}  // namespace hqserver
