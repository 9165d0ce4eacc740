// The hatcher's side of a Connect Back, played by a test: a loopback port hqserver connects back
// to, the launch's proof in the environment, and the messages the hatcher sends.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "examples/hqserver/tests/handed_client.h"
#include "runtime/testsupport/loopback_port.h"

namespace hqserver {

inline const std::string kProofText = "0123456789ABCDEF0123456789abcdef";
inline const std::string kProofBytes("\x01\x23\x45\x67\x89\xAB\xCD\xEF"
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
  int connection() const { return connection_; }
  void endConnection() {
    if (connection_ >= 0) close(connection_);
    connection_ = -1;
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  uint16_t port_ = 0;
};

inline std::string le32(uint32_t value) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(value >> shift));
  return bytes;
}

// A version-2 request, little-endian, with an empty field list.
inline std::string version2Request() {
  return std::string("\xB7HQB\x02\x00\x01\x00", 8) + le32(4) + std::string(4, '\0');
}

// A version-1 request with three bytes of fields (byte 32 says there are fields, 33 how many).
inline std::string version1Request() {
  return std::string("\xB7HQB\x01\x00", 6) + std::string(26, '\0') + "\x01\x03" + "abc";
}

// A transfer record with two entries and `rest`.
inline std::string transferRecord(const std::string& rest) {
  return le32(static_cast<uint32_t>(72 + 8 + rest.size())) + le32(2) + std::string(64, 'H') +
         le32(1) + le32(2) + rest;
}

}  // namespace hqserver
