// Brokers that try to grow a queue client's memory: a scripted STOMP listener that floods MESSAGE
// frames while a put waits for its receipt, and a scripted AMQP broker that declares a body far
// larger than the buffer of a get (or than any message). The client keeps within its bounds and
// ends the session with an error that says why. Beside them the real private node of
// tests/e2e/rabbitmq.py ("HQTEST"): the AMQP side of the JMS connection, and a message larger than
// the buffer, which stays on the queue however large it is.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "hq/mqi_jms.h"
#include "platform/mqi/broker_tests/mqi_client.h"
#include "runtime/testsupport/loopback_port.h"
#include "runtime/testsupport/temp_file.h"

namespace hq::mqitest {
namespace {

constexpr size_t kMiB = 1024 * 1024;

// The most this process's memory may grow while a hostile broker works on it: far below what the
// brokers offer (hundreds of MiB), above the client's own bounds (a few MiB) and the sanitizer's
// bookkeeping.
constexpr size_t kGrowthBound = 48 * kMiB;

// The peak of this process's resident memory, from now on: the kernel's mark is set back to what
// is resident now.
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = peak();
  }
  size_t growth() const { return peak() - start_; }

 private:
  static size_t peak() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
  }
  size_t start_ = 0;
};

// A broker on a loopback port chosen now, serving one connection with its script on a thread of
// its own. Its socket gives up on a peer that is silent (or takes nothing) for 30 s.
class ScriptedBroker {
 public:
  explicit ScriptedBroker(std::function<void(int)> script) {
    listener_ = hq::testing::listenOnLoopback(0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (listener_ < 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      ADD_FAILURE() << "no loopback port for the scripted broker";
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      pollfd ready{listener_, POLLIN, 0};
      if (poll(&ready, 1, 30000) != 1) return;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      timeval patience{30, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
      script(fd);
      close(fd);
    });
  }
  ~ScriptedBroker() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

bool sendAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += size_t(sent);
  }
  return true;
}

bool receiveAll(int fd, std::string* bytes, size_t count) {
  bytes->resize(count);
  for (size_t done = 0; done < count;) {
    ssize_t got = recv(fd, bytes->data() + done, count - done, 0);
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
}

// Reads a STOMP frame up to its NUL; false when the peer ended first.
bool skipStompFrame(int fd) {
  char c = 1;
  while (c != '\0')
    if (recv(fd, &c, 1, 0) != 1) return false;
  return true;
}

// ---- The STOMP listener that floods.

// Answers the login, then answers the first frame (a SEND waiting for its receipt) with MESSAGE
// frames of 64 KiB until the client ends the connection or `offered` bytes are sent.
void floodMessages(int fd, size_t offered, std::atomic<size_t>* sent) {
  if (!skipStompFrame(fd) || !sendAll(fd, std::string("CONNECTED\nversion:1.2\n\n\0", 24)) || !skipStompFrame(fd))
    return;
  constexpr size_t kBody = 64 * 1024;
  std::string frame;
  frame.reserve(kBody + 256);
  for (size_t n = 0; *sent < offered; ++n) {
    frame.clear();
    frame += "MESSAGE\nsubscription:0\nmessage-id:" + std::to_string(n) + "\nack:" + std::to_string(n) +
             "\ndestination:/amq/queue/flood\ncontent-length:" + std::to_string(kBody) + "\n\n";
    frame.append(kBody, 'm');
    frame += '\0';
    if (!sendAll(fd, frame)) return;
    *sent += frame.size();
  }
}

TEST(HostileBrokers, StompMessagesNobodyAskedForEndTheSessionAtTheirBound) {
  const size_t offered = 512 * kMiB;
  std::atomic<size_t> sent{0};
  ScriptedBroker broker([&](int fd) { floodMessages(fd, offered, &sent); });

  // The AMQP side is the real node's; the STOMP listener is the scripted one.
  MQCD cd = MQCD_CLIENT_CONN_DEFAULT;
  std::string listener = "127.0.0.1(" + std::to_string(broker.port()) + ")";
  std::strcpy(cd.ConnectionName, listener.c_str());
  MQCNO cno = {MQCNO_DEFAULT};
  cno.Version = MQCNO_VERSION_5;
  cno.ClientConnPtr = &cd;
  MQCHAR48 qmgr;
  setName(qmgr, kQueueManager);
  MQHCONN hconn = MQHC_UNUSABLE_HCONN;
  Codes c;
  hq::mqi::jms::connx(qmgr, &cno, &hconn, &c.compCode, &c.reason);
  ASSERT_EQ(c.reason, MQRC_NONE) << hq::mqi::lastErrorText();
  MQHOBJ hobj = MQHO_UNUSABLE_HOBJ;
  ASSERT_EQ(openQueue(hconn, freshQueueName("flood"), MQOO_OUTPUT, &hobj).reason, MQRC_NONE)
      << hq::mqi::lastErrorText();

  PeakMemory memory;
  MQMD md = {MQMD_DEFAULT};
  MQPMO pmo = {MQPMO_DEFAULT};
  char text[] = "waits for its receipt";
  hq::mqi::jms::put(hconn, hobj, &md, &pmo, MQLONG(sizeof text - 1), text, &c.compCode, &c.reason);
  EXPECT_EQ(c.compCode, MQCC_FAILED);
  EXPECT_EQ(c.reason, MQRC_CONNECTION_BROKEN);
  const std::string why = hq::mqi::lastErrorText();
  EXPECT_NE(why.find("ended: the broker sent more than"), std::string::npos) << why;
  EXPECT_NE(why.find("KiB of messages that no read asked for"), std::string::npos) << why;
  EXPECT_LT(memory.growth(), kGrowthBound) << "of " << sent << " bytes sent";
  hq::mqi::jms::disc(&hconn, &c.compCode, &c.reason);
  EXPECT_LT(sent.load(), offered) << "the client took all the broker offered";
}

// ---- The AMQP broker that declares more than it should.

std::string u16(unsigned v) { return {char(v >> 8), char(v)}; }
std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xffff); }
std::string u64(uint64_t v) { return u32(uint32_t(v >> 32)) + u32(uint32_t(v)); }
std::string shortText(const std::string& s) { return char(s.size()) + s; }
std::string longText(const std::string& s) { return u32(uint32_t(s.size())) + s; }

// A frame on the channel the client opens (the connection's methods on channel 0).
std::string frame(char type, unsigned channel, const std::string& payload) {
  return type + u16(channel) + u32(uint32_t(payload.size())) + payload + char(0xCE);
}
std::string method(unsigned classId, unsigned methodId, const std::string& arguments = {}) {
  return frame(1, classId == 10 ? 0 : 1, u16(classId) + u16(methodId) + arguments);
}

// The body frames of `count` bytes, sent in batches of a few MiB from one buffer.
bool sendBody(int fd, uint64_t count) {
  constexpr uint32_t kPart = 131064;  // what a frame of 128 KiB carries
  std::string batch;
  batch.reserve(4 * kMiB + kPart + 8);
  for (uint64_t at = 0; at < count;) {
    uint32_t size = uint32_t(std::min<uint64_t>(kPart, count - at));
    batch += char(3) + u16(1) + u32(size);
    batch.append(size, 'b');
    batch += char(0xCE);
    at += size;
    if (batch.size() < 4 * kMiB && at < count) continue;
    if (!sendAll(fd, batch)) return false;
    batch.clear();
  }
  return true;
}

struct AmqpPlan {
  uint64_t declared = 0;  // the body size the header gives
  uint64_t sent = 0;      // the body bytes that follow it (then the broker goes on answering)
};

struct AmqpSeen {
  bool rejected = false;
  bool requeued = false;
};

// The methods a connection, its channel, a queue declaration and a get need answered.
void answerAmqp(int fd, const AmqpPlan& plan, AmqpSeen* seen) {
  std::string bytes;
  if (!receiveAll(fd, &bytes, 8)) return;
  if (!sendAll(fd, method(10, 10, std::string("\0\x09", 2) + u32(0) + longText("PLAIN") + longText("en_US"))))
    return;
  for (;;) {
    std::string head, payload;
    if (!receiveAll(fd, &head, 7)) return;
    uint32_t size = uint32_t(uint8_t(head[3])) << 24 | uint32_t(uint8_t(head[4])) << 16 |
                    uint32_t(uint8_t(head[5])) << 8 | uint8_t(head[6]);
    if (size > 1024 * 1024 || !receiveAll(fd, &payload, size + 1) || head[0] != 1) return;
    unsigned id = unsigned(uint8_t(payload[0])) << 24 | unsigned(uint8_t(payload[1])) << 16 |
                  unsigned(uint8_t(payload[2])) << 8 | uint8_t(payload[3]);
    std::string answer;
    switch (id) {
      case 10 << 16 | 11: answer = method(10, 30, u16(0) + u32(131072) + u16(0)); break;  // start-ok: tune
      case 10 << 16 | 40: answer = method(10, 41, shortText("")); break;                   // open
      case 20 << 16 | 10: answer = method(20, 11, longText("")); break;                    // channel.open
      case 85 << 16 | 10: answer = method(85, 11); break;                                  // confirm.select
      case 50 << 16 | 10:                                                                  // queue.declare
        answer = method(50, 11, shortText(payload.substr(7, uint8_t(payload[6]))) + u32(1) + u32(0));
        break;
      case 60 << 16 | 70:  // basic.get: one message, its header, and the body as planned
        if (!sendAll(fd, method(60, 71, u64(1) + '\0' + shortText("") + shortText("hostile") + u32(0)) +
                             frame(2, 1, u16(60) + u16(0) + u64(plan.declared) + u16(0))) ||
            !sendBody(fd, plan.sent) || plan.sent < plan.declared)
          return;  // a body cut short ends with the connection
        break;
      case 60 << 16 | 90:  // basic.reject
        seen->rejected = true;
        seen->requeued = payload[12] & 1;
        break;
      case 10 << 16 | 50: sendAll(fd, method(10, 51)); return;  // connection.close
      default: break;
    }
    if (!answer.empty() && !sendAll(fd, answer)) return;
  }
}

// The settings file of the run with a section "HOSTILE" for the scripted broker; it is the one
// MQCONNX reads while the object lives.
class HostileSection {
 public:
  explicit HostileSection(uint16_t port) : password_("secret\n") {
    const char* given = std::getenv("HQ_MQ_SETTINGS");
    original_ = given ? given : "";
    std::stringstream text;
    text << std::ifstream(original_).rdbuf();
    text << "\n[qmgr HOSTILE]\nhost = 127.0.0.1\nport = " << port << "\nuser = guest\npassword-file = "
         << password_.path() << "\n";
    settings_ = std::make_unique<hq::testing::TempFile>(text.str());
    setenv("HQ_MQ_SETTINGS", settings_->path().c_str(), 1);
  }
  ~HostileSection() { setenv("HQ_MQ_SETTINGS", original_.c_str(), 1); }

 private:
  hq::testing::TempFile password_;
  std::unique_ptr<hq::testing::TempFile> settings_;
  std::string original_;
};

TEST(HostileBrokers, AmqpBodiesAreReadNoFurtherThanTheCallersBuffer) {
  struct Case {
    const char* what;
    AmqpPlan plan;
    MQLONG reason;
    const char* words;  // in the error text, or null
  };
  const Case cases[] = {
      {"a body no queue holds: the link ends at its header", {5ull << 30, 0}, MQRC_CONNECTION_BROKEN,
       "declared a message of 5368709120 bytes"},
      {"a body that ends early: the link ends, nothing kept", {400 * kMiB, 96 * kMiB}, MQRC_CONNECTION_BROKEN,
       "is broken"},
      {"a large body read whole: cut to nothing, given back", {160 * kMiB, 160 * kMiB}, MQRC_TRUNCATED_MSG_FAILED,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AmqpSeen seen;
    ScriptedBroker broker([&](int fd) { answerAmqp(fd, c.plan, &seen); });
    {
      HostileSection section(broker.port());
      MQHCONN hconn = MQHC_UNUSABLE_HCONN;
      ASSERT_EQ(connectQueueManager(&hconn, "HOSTILE").reason, MQRC_NONE) << hq::mqi::lastErrorText();
      MQHOBJ hobj = MQHO_UNUSABLE_HOBJ;
      ASSERT_EQ(openQueue(hconn, "hostile", MQOO_INPUT_SHARED, &hobj).reason, MQRC_NONE) << hq::mqi::lastErrorText();
      PeakMemory memory;
      Codes got = getText(hconn, hobj, nullptr, -2, nullptr, 4096);
      EXPECT_EQ(got.reason, c.reason) << hq::mqi::lastErrorText();
      const std::string why = hq::mqi::lastErrorText();
      if (c.words) EXPECT_NE(why.find(c.words), std::string::npos) << why;
      EXPECT_LT(memory.growth(), kGrowthBound);
      Codes closed;
      MQDISC(&hconn, &closed.compCode, &closed.reason);
    }
    if (c.reason == MQRC_TRUNCATED_MSG_FAILED) EXPECT_TRUE(seen.rejected && seen.requeued);
  }
}

// ---- The real broker: a message larger than the buffer.

TEST(HostileBrokers, AMessageLargerThanTheBufferStaysOnTheQueue) {
  MQHCONN hconn = MQHC_UNUSABLE_HCONN;
  ASSERT_EQ(connectQueueManager(&hconn).reason, MQRC_NONE) << hq::mqi::lastErrorText();
  MQHOBJ hobj = MQHO_UNUSABLE_HOBJ;
  ASSERT_EQ(openQueue(hconn, freshQueueName("large"), MQOO_INPUT_SHARED | MQOO_OUTPUT | MQOO_INQUIRE, &hobj).reason,
            MQRC_NONE);
  {
    std::string large(24 * kMiB, 'L');
    large.replace(0, 5, "first");
    ASSERT_EQ(putText(hconn, hobj, large).reason, MQRC_NONE) << hq::mqi::lastErrorText();
  }
  PeakMemory memory;
  MQLONG length = 0;
  MQMD md = {MQMD_DEFAULT};
  MQGMO gmo = {MQGMO_DEFAULT};
  gmo.Options = MQGMO_WAIT;
  gmo.WaitInterval = 30000;
  char buffer[4096];
  Codes c;
  MQGET(hconn, hobj, &md, &gmo, sizeof buffer, buffer, &length, &c.compCode, &c.reason);
  EXPECT_EQ(c.reason, MQRC_TRUNCATED_MSG_FAILED) << hq::mqi::lastErrorText();
  EXPECT_EQ(length, MQLONG(24 * kMiB));
  // Given back, it is there for the next reader; taken cut, it is gone.
  std::string text;
  EXPECT_EQ(getText(hconn, hobj, &text, 30000, nullptr, 4096, MQGMO_ACCEPT_TRUNCATED_MSG).reason,
            MQRC_TRUNCATED_MSG_ACCEPTED)
      << hq::mqi::lastErrorText();
  EXPECT_EQ(text, "first" + std::string(4096 - 5, 'L'));
  EXPECT_LT(memory.growth(), kGrowthBound);
  EXPECT_EQ(getText(hconn, hobj, &text).reason, MQRC_NO_MSG_AVAILABLE);
  Codes closed;
  MQDISC(&hconn, &closed.compCode, &closed.reason);
}

}  // namespace
}  // namespace hq::mqitest
