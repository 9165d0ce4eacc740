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

#include "examples/hqserver/tests/handed_client.h"
#include "runtime/testsupport/loopback_port.h"

namespace hqserver {
namespace {

const std::string kProofText = "0123456789ABCDEF0123456789abcdef";
const std::string kProofBytes("\x01\x23\x45\x67\x89\xAB\xCD\xEF"
                              "\x01\x23\x45\x67\x89\xAB\xCD\xEF",
                              16);

// The proof in this process's environment, which the spawned server inherits.
class ProofInEnvironment {
 public:
  explicit ProofInEnvironment(const std::string& text) { setenv("ZEL_CBPROOF", text.c_str(), 1); }
  ~ProofInEnvironment() { unsetenv("ZEL_CBPROOF"); }
};

// The hatcher's Connect Back port: one connection at a time, read and written by the test.
class HatcherDouble {
 public:
  HatcherDouble() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = hq::testing::loopbackAddress(0);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 4), 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~HatcherDouble() {
    endConnection();
    close(listener_);
  }
  std::string parms(uint32_t childId) const {
    return "protocol=bridge spawned spp=" + std::to_string(port_) +
           " cid=" + std::to_string(childId) + " cel=none";
  }
  // False when nobody connected within `limit`.
  bool accept(milliseconds limit = kPatience) {
    pollfd entry{listener_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(limit.count())) != 1) return false;
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
  }
  std::string read(size_t count) {
    std::string bytes;
    char buffer[256];
    while (bytes.size() < count) {
      pollfd entry{connection_, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(kPatience.count())) != 1) break;
      ssize_t n = ::read(connection_, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (n <= 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }
  void send(const std::string& bytes) { sendText(connection_, bytes); }
  std::string rest() { return readToEnd(connection_, kPatience); }
  void endConnection() {
    if (connection_ >= 0) close(connection_);
    connection_ = -1;
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  uint16_t port_ = 0;
};

std::string le32(uint32_t value) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(value >> shift));
  return bytes;
}

// A version-2 request, little-endian, with an empty field list.
std::string version2Request() {
  return std::string("\xB7HQB\x02\x00\x01\x00", 8) + le32(4) + std::string(4, '\0');
}

// A version-1 request with three bytes of fields (byte 32 says there are fields, 33 how many).
std::string version1Request() {
  return std::string("\xB7HQB\x01\x00", 6) + std::string(26, '\0') + "\x01\x03" + "abc";
}

// A transfer record with two entries and `rest`.
std::string transferRecord(const std::string& rest) {
  return le32(static_cast<uint32_t>(72 + 8 + rest.size())) + le32(2) + std::string(64, 'H') +
         le32(1) + le32(2) + rest;
}

std::string utf16le(const std::string& ascii) {
  std::string bytes;
  for (char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

int exitStatus(HandedClient& handed) {
  int status = handed.ended();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConnectBackProcess, AVersion2ServerTakesItsClientWithWhatTheClientSentAfterItsRequest) {
  ProofInEnvironment proof(kProofText);
  HatcherDouble hatcher;
  HandedClient handed;
  handed.start({"--kind", "cb", "-objectserverparms", hatcher.parms(0x01020304)});
  ASSERT_TRUE(hatcher.accept());
  EXPECT_EQ(hatcher.read(7 + 16), std::string("\x81\x02\x00\x04\x03\x02\x01", 7) + kProofBytes);
  hatcher.send(version2Request());
  EXPECT_EQ(hatcher.read(1), std::string(1, '\0'));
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
  EXPECT_EQ(hatcher.read(11 + 22 + 16),
            std::string("\x82\x01\x00\x4D\x00\x00\x00\x16\x00\x00\x00", 11) +
                utf16le("hq1.example") + kProofBytes);
  hatcher.send(version1Request());
  EXPECT_EQ(hatcher.read(1), std::string(1, '\0'));
  hatcher.send(transferRecord(""));
  EXPECT_EQ(hatcher.read(5), std::string("\x02\x05\x00\x00\x00", 5));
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

TEST(ConnectBackProcess, ARefusedClientHearsNothingFromTheServer) {
  ProofInEnvironment proof(kProofText);
  HatcherDouble hatcher;
  HandedClient handed;
  handed.start({"--refuse-client", "7", "-objectserverparms", hatcher.parms(3)});
  ASSERT_TRUE(hatcher.accept());
  hatcher.read(7 + 16);
  hatcher.send(version2Request());
  EXPECT_EQ(hatcher.read(1), "\x07");
  EXPECT_EQ(handed.errors(), "hqserver: refused the client with 7\n");
  EXPECT_EQ(exitStatus(handed), 0);
  EXPECT_EQ(readToEnd(handed.client(), kPatience), "");
}

TEST(ConnectBackProcess, WithoutAHandOverTheClientIsNotServed) {
  struct Case {
    std::string hatcherSends;  // then the hatcher ends the connection
    bool answers;
    std::string error;
  };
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
    if (c.proof) setenv("ZEL_CBPROOF", c.proof, 1);
    HatcherDouble hatcher;
    HandedClient handed;
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"-objectserverparms", hatcher.parms(3)});
    handed.start(arguments);
    unsetenv("ZEL_CBPROOF");
    if (c.status != 2) {
      EXPECT_EQ(handed.greeting(), handed.expectedGreeting("server"));
    }
    shutdown(handed.client(), SHUT_WR);
    EXPECT_EQ(handed.errors(), c.errors);
    EXPECT_EQ(exitStatus(handed), c.status);
    EXPECT_FALSE(hatcher.accept(milliseconds(0))) << "the server connected back";
  }
}

}  // namespace
}  // namespace hqserver
