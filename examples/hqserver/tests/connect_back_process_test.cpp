// hqserver launched with a Connect Back port, the test playing the hatcher on a loopback port:
// the hello and proof it sends, the forwarded request it answers, the client's first input from
// the transfer record, the notices of a version-1 server, and the launches it refuses to serve.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "examples/hqserver/tests/hatcher_double.h"
#include "runtime/testsupport/claimed_port.h"

namespace hqserver {
namespace {

// The tests run the real hqserver binary between two sockets: HatcherDouble's loopback port on one
// side, HandedClient's socket pair on the other. The proof must be in the environment and the port
// open before the server starts, because it inherits the first and gets the second in its
// parameters. A full exchange then goes in fixed order: accept, hello, request, a one-byte answer,
// transfer record, and only then the client's greeting and echo. Reads take exact counts, so a
// message left unread would shift every later comparison on that connection. utf16le widens ASCII
// only, by a zero byte after each character.
std::string utf16le(const std::string& ascii) {
  std::string bytes;
  for (char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

TEST(ConnectBackProcess, AVersion2ServerTakesItsClientWithWhatTheClientSentAfterItsRequest) {
  ProofInEnvironment proof(kProofText);
  HatcherDouble hatcher;
  HandedClient handed;
  handed.start({"--kind", "cb", "-objectserverparms", hatcher.parms(0x01020304)});
  ASSERT_TRUE(hatcher.accept());
  // Seven bytes of head, with no host text, and the 16 bytes of the proof. The id 0x01020304 has
  // four different bytes, so a wrong byte order would show.
  EXPECT_EQ(hatcher.read(7 + 16), std::string("\x81\x02\x00\x04\x03\x02\x01", 7) + kProofBytes);
  hatcher.send(version2Request());
  EXPECT_EQ(hatcher.read(1), std::string(1, '\0'));
  // The record's rest ends in the middle of a line. The server has to echo "early" at once but
  // keep "hal" until the socket delivers "f\n", so that input from both sources forms one stream.
  hatcher.send(transferRecord("early\nhal"));
  EXPECT_EQ(handed.greeting(), handed.expectedGreeting("cb"));
  std::string line;
  ASSERT_TRUE(readLine(handed.client(), kPatience, &line));
  EXPECT_EQ(line, "early\n");
  sendText(handed.client(), "f\n");
  ASSERT_TRUE(readLine(handed.client(), kPatience, &line));
  EXPECT_EQ(line, "half\n");
  close(handed.client());
  EXPECT_EQ(exitStatus(handed), 0);
}

TEST(ConnectBackProcess, AVersion1ServerReportsItsHostItsLoadAndItsClientComingAndGoing) {
  ProofInEnvironment proof(kProofText);
  HatcherDouble hatcher;
  HandedClient handed;
  handed.start({"--cb-version", "1", "--report-host", "hq1.example", "--load", "5",
                "-objectserverparms", hatcher.parms(77)});
  ASSERT_TRUE(hatcher.accept());
  // The head is 11 bytes here because a host is reported: the usual 7 and a 4-byte count.
  // "hq1.example" has 11 characters, hence 22 bytes, 0x16; the id 77 is 0x4D.
  EXPECT_EQ(hatcher.read(11 + 22 + 16),
            std::string("\x82\x01\x00\x4D\x00\x00\x00\x16\x00\x00\x00", 11) +
                utf16le("hq1.example") + kProofBytes);
  // This request is 37 bytes long: 33 fixed ones, the count byte and three bytes of fields. The
  // server must take exactly these, or the transfer record would be read from the wrong place.
  hatcher.send(version1Request());
  EXPECT_EQ(hatcher.read(1), std::string(1, '\0'));
  hatcher.send(transferRecord(""));
  // The load notice comes first, ahead of the one for the client, and its 5 is the value of
  // --load.
  EXPECT_EQ(hatcher.read(5), std::string("\x02\x05\x00\x00\x00", 5));
  // The 5 in this notice is the length of "local" in characters, not the load; the text itself
  // takes 10 bytes.
  EXPECT_EQ(hatcher.read(5 + 10), std::string("\x01\x05\x00\x00\x00", 5) + utf16le("local"));
  EXPECT_EQ(handed.greeting(), handed.expectedGreeting("server"));
  sendText(handed.client(), "v1\n");
  std::string line;
  ASSERT_TRUE(readLine(handed.client(), kPatience, &line));
  EXPECT_EQ(line, "v1\n");
  close(handed.client());
  EXPECT_EQ(hatcher.read(5 + 10), std::string("\x03\x05\x00\x00\x00", 5) + utf16le("local"));
  EXPECT_EQ(exitStatus(handed), 0);
  EXPECT_EQ(hatcher.rest(), "");  // the connection ends with the server
}

TEST(ConnectBackProcess, AVersion1ServerWithoutAClientLivesAsLongAsItsConnection) {
  ProofInEnvironment proof(kProofText);
  HatcherDouble hatcher;
  SpawnedServer server;
  std::string error;
  // The -1 hands over no client socket, so only the Connect Back gives this server a reason to
  // run.
  ASSERT_TRUE(spawnServer(HQSERVER_PATH,
                          {"--cb-version", "1", "--load", "9", "-objectserverparms",
                           hatcher.parms(8)},
                          -1, true, &server, &error))
      << error;
  ASSERT_TRUE(hatcher.accept());
  EXPECT_EQ(hatcher.read(7 + 16), std::string("\x81\x01\x00\x08\x00\x00\x00", 7) + kProofBytes);
  // No request or transfer record was sent: without a client the load notice directly follows the
  // hello.
  EXPECT_EQ(hatcher.read(5), std::string("\x02\x09\x00\x00\x00", 5));
  hatcher.endConnection();
  EXPECT_EQ(readToEnd(server.errorOutput, kPatience), "");
  close(server.errorOutput);
  int status = waitEnded(server.pid, kPatience);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A client of the server's own port, by its loopback address.
int connectWhenListening(uint16_t port, uint16_t* clientPort) {
  // Gives up with -1 after kPatience. The steady clock keeps a change of the system time from
  // stretching or cutting the wait.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = hq::testing::loopbackAddress(port);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      socklen_t length = sizeof address;
      // The kernel picks the client's port during connect, so it can only be asked for afterwards.
      // It is needed because the server names its clients by address and port.
      getsockname(client, reinterpret_cast<sockaddr*>(&address), &length);
      *clientPort = ntohs(address.sin_port);
      return client;
    }
    // Each attempt gets a new socket, since POSIX leaves the state of one whose connect failed
    // unspecified.
    close(client);
    std::this_thread::sleep_for(milliseconds(10));
  }
  return -1;
}

TEST(ConnectBackProcess, AVersion1MultiUserServerReportsThePortsClients) {
  ProofInEnvironment proof(kProofText);
  HatcherDouble hatcher;
  uint16_t port = hq::testing::claimedPort();
  SpawnedServer server;
  std::string error;
  ASSERT_TRUE(spawnServer(HQSERVER_PATH,
                          {"--cb-version", "1", "-objectserverparms",
                           hatcher.parms(9) + " multiuser port=" + std::to_string(port)},
                          -1, true, &server, &error))
      << error;
  ASSERT_TRUE(hatcher.accept());
  // Takes the hello off the stream so that the next read starts at a notice. Without --load, that
  // is the client's arrival and not a load notice.
  hatcher.read(7 + 16);
  uint16_t clientPort = 0;
  int client = connectWhenListening(port, &clientPort);
  ASSERT_GE(client, 0);
  std::string name = "127.0.0.1:" + std::to_string(clientPort);
  std::string units = utf16le(name);
  EXPECT_EQ(hatcher.read(5 + units.size()),
            std::string("\x01", 1) + le32(uint32_t(name.size())) + units);
  std::string line;
  ASSERT_TRUE(readLine(client, kPatience, &line));
  close(client);
  EXPECT_EQ(hatcher.read(5 + units.size()),
            std::string("\x03", 1) + le32(uint32_t(name.size())) + units);
  kill(server.pid, SIGTERM);
  close(server.errorOutput);
  int status = waitEnded(server.pid, kPatience);
  // Death by a signal also shows that the server was still running after its only client had left;
  // one that had exited by itself would fail here.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
}

TEST(ConnectBackProcess, ARefusedClientHearsNothingFromTheServer) {
  ProofInEnvironment proof(kProofText);
  HatcherDouble hatcher;
  HandedClient handed;
  handed.start({"--refuse-client", "7", "-objectserverparms", hatcher.parms(3)});
  ASSERT_TRUE(hatcher.accept());
  hatcher.read(7 + 16);
  hatcher.send(version2Request());
  // The refusal code takes the place of the zero answer. A plain literal works for 7, while a zero
  // answer needs std::string(1, '\0'), because "\0" would convert to an empty string.
  EXPECT_EQ(hatcher.read(1), "\x07");
  EXPECT_EQ(handed.errors(), "hqserver: refused the client with 7\n");
  EXPECT_EQ(exitStatus(handed), 0);
  // End of file with nothing before it: the client did not even get the greeting.
  EXPECT_EQ(readToEnd(handed.client(), kPatience), "");
}

TEST(ConnectBackProcess, WithoutAHandOverTheClientIsNotServed) {
  struct Case {
    std::string hatcherSends;  // then the hatcher ends the connection
    bool answers;
    std::string error;
  };
  // The ten-byte prefix stops before the request's length field, and a total of 71 is one less
  // than the smallest record. In the last case 13 bytes arrive of the 100 announced. The last two
  // are answered with zero all the same, because the answer depends on the request alone and goes
  // out before the record is read.
  const Case cases[] = {
      {"", false, "hqserver: the hatcher ended the Connect Back before it handed a client over\n"},
      {"GET / HTTP/1.0\r\n", false,
       "hqserver: the hatcher sent something that is no client request\n"},
      {version2Request().substr(0, 10), false,
       "hqserver: the hatcher ended the Connect Back inside a client's request\n"},
      {version2Request() + le32(71) + le32(0), true,
       "hqserver: the hatcher's transfer record has lengths that do not fit\n"},
      {version2Request() + le32(100) + le32(0) + "short", true,
       "hqserver: the hatcher ended the Connect Back inside the transfer record\n"},
  };
  for (const Case& c : cases) {
    ProofInEnvironment proof(kProofText);
    HatcherDouble hatcher;
    HandedClient handed;
    handed.start({"-objectserverparms", hatcher.parms(3)});
    ASSERT_TRUE(hatcher.accept());
    hatcher.read(7 + 16);
    hatcher.send(c.hatcherSends);
    if (c.answers) {
      EXPECT_EQ(hatcher.read(1), std::string(1, '\0'));
    }
    hatcher.endConnection();
    EXPECT_EQ(handed.errors(), c.error);
    // Status 1 marks a hand-over that failed on the connection; a launch that can't be used at all
    // ends with 2.
    EXPECT_EQ(exitStatus(handed), 1) << c.error;
    EXPECT_EQ(readToEnd(handed.client(), kPatience), "") << c.error;
  }
}

TEST(ConnectBackProcess, NoConnectBackWithoutTheProofOrForAServerThatEndsOrStallsFirst) {
  struct Case {
    const char* proof;  // null: not in the environment
    std::vector<std::string> options;
    int status;
    std::string errors;
  };
  const Case cases[] = {
      {nullptr, {}, 0,
       "hqserver: spp is given but not ZEL_CBPROOF, the launch's proof: no Connect Back\n"},
      {kProofText.c_str(), {"--exit", "4"}, 4, ""},
      {"0123", {}, 2, "hqserver: ZEL_CBPROOF is not 32 hex digits\n"},
  };
  for (const Case& c : cases) {
    // The null case relies on the variable being absent from the test's own environment as well.
    if (c.proof) setenv("ZEL_CBPROOF", c.proof, 1);
    HatcherDouble hatcher;
    HandedClient handed;
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"-objectserverparms", hatcher.parms(3)});
    handed.start(arguments);
    // The server already has its copy of the environment, so this only keeps the proof from
    // reaching a later launch.
    unsetenv("ZEL_CBPROOF");
    // A malformed proof stops the server before it greets, and waiting for a greeting would fail.
    if (c.status != 2) {
      EXPECT_EQ(handed.greeting(), handed.expectedGreeting("server"));
    }
    shutdown(handed.client(), SHUT_WR);
    EXPECT_EQ(handed.errors(), c.errors);
    EXPECT_EQ(exitStatus(handed), c.status);
    // No wait is needed: the server has exited, so a connection it had made would already be
    // queued at the listener.
    EXPECT_FALSE(hatcher.accept(milliseconds(0))) << "the server connected back";
  }
}

}  // namespace
}  // namespace hqserver
