// The JMS transport polled over TLS, against the private RabbitMQ node of tests/e2e/rabbitmq.py run
// with --stomp --tls: its AMQP and STOMP TLS listeners hold a certificate for "localhost" signed by
// the run's certificate authority (HQ_TEST_TLS_CA). A JMS polling server whose provider URL is
// stomp+ssl:// and whose key repository is that authority is polled over TLS on both of its
// connections; another authority, a repository that does not read, or a listener that does not
// speak TLS refuses the connection, and no login goes out in clear.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "algorithms/queueprovider/broker_tests/broker_poll_fixture.h"
#include "algorithms/queueprovider/mq_poll_queue.h"
#include "runtime/testsupport/claimed_port.h"
#include "runtime/testsupport/loopback_port.h"
#include "runtime/testsupport/temp_file.h"

namespace hq::testing {
namespace {

constexpr int kRecordWaitMs = 60000;

std::string fileText(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A listener of the test's own in place of the broker's STOMP listener, speaking no TLS: it keeps
// what the first connection sends until a whole first TLS record (or STOMP frame) came, then
// closes the connection.
class RecordingListener {
 public:
  RecordingListener() : port_(claimedPort()), fd_(listenOnLoopback(port_)) { EXPECT_GE(fd_, 0); }
  ~RecordingListener() {
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }
  RecordingListener(const RecordingListener&) = delete;
  RecordingListener& operator=(const RecordingListener&) = delete;

  uint16_t port() const { return port_; }
  void record() {
    reader_ = std::thread([this] { bytes_ = firstConnection(); });
  }
  // What the first connection sent, once it is over.
  const std::string& bytes() {
    if (reader_.joinable()) reader_.join();
    return bytes_;
  }
  // Someone connected (and was not taken).
  bool knockedOn() const {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
  }

 private:
  std::string firstConnection() {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, kRecordWaitMs) != 1) return {};
    int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string got;
    char buffer[4096];
    while (connection >= 0 && !complete(got)) {
      pollfd in{connection, POLLIN, 0};
      if (::poll(&in, 1, kRecordWaitMs) != 1) break;
      ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      got.append(buffer, size_t(count));
    }
    if (connection >= 0) ::close(connection);
    return got;
  }
  // A handshake record as long as its header says, or a frame in clear up to its NUL.
  static bool complete(const std::string& got) {
    if (got.empty()) return false;
    if (got[0] != 0x16) return got.find('\0') != std::string::npos;
    return got.size() >= 5 && got.size() >= 5 + ((size_t(uint8_t(got[3])) << 8) | uint8_t(got[4]));
  }

  uint16_t port_;
  int fd_;
  std::thread reader_;
  std::string bytes_;
};

class JmsTlsBroker : public BrokerPollTest {
 protected:
  void SetUp() override {
    BrokerPollTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : {"HQ_TEST_AMQP_TLS_PORT", "HQ_TEST_STOMP_TLS_PORT", "HQ_TEST_TLS_CA", "HQ_TEST_AMQP_USER",
                             "HQ_TEST_AMQP_PASSWORD_FILE"})
      ASSERT_NE(std::getenv(name), nullptr) << name << ": run beside rabbitmq.py run --stomp --tls";
    // The run's queue manager HQTEST for the work and the stop messages read back, and beside it
    // the connection factory HQTLS: the broker's AMQP TLS listener by the name its certificate holds.
    original_ = std::getenv("HQ_MQ_SETTINGS");
    settingsFile_ = std::make_unique<TempFile>(
        fileText(original_.c_str()) + "\n[qmgr HQTLS]\nhost=localhost\nport=" + std::getenv("HQ_TEST_AMQP_TLS_PORT") +
        "\nuser=" + std::getenv("HQ_TEST_AMQP_USER") + "\npassword-file=" + std::getenv("HQ_TEST_AMQP_PASSWORD_FILE") +
        "\n");
    setenv("HQ_MQ_SETTINGS", settingsFile_->path().c_str(), 1);
  }
  void TearDown() override {
    if (!original_.empty()) setenv("HQ_MQ_SETTINGS", original_.c_str(), 1);
    BrokerPollTest::TearDown();
  }

  // The queue as a JMS destination of the factory HQTLS, its listener over TLS.
  void pollOverTls(uint16_t listenerPort, const std::string& keyRepository) {
    url_ = wide("stomp+ssl://localhost:" + std::to_string(listenerPort));
    factory_ = u"HQTLS";
    destination_ = wide("/queue/" + queueName);
    keyRepository_ = wide(keyRepository);
    settings->jndiProvURL = url_.data();
    settings->jmsConnFac = factory_.data();
    settings->jmsDest = destination_.data();
    settings->sslKeyRep = keyRepository_.data();
  }
  static uint16_t brokerStompTlsPort() { return uint16_t(std::atoi(std::getenv("HQ_TEST_STOMP_TLS_PORT"))); }
  static std::string authority() { return std::getenv("HQ_TEST_TLS_CA"); }

  Status poll() { return mqtsPollQueue(instance, MqPollMode{&kJmsBrokerCalls, true, true}); }

  // The connection is refused at its start with `reason`, logged; no session starts.
  void expectRefused(MQLONG reason) {
    EXPECT_EQ(poll(), LB_E_MQ_POLL_ENDED);
    EXPECT_EQ(logged(LB_E_MQ_NAME_0F),
              (std::vector<Logged>{{LOG_ERROR, u" Orders HQTLS 2 " + wide(std::to_string(reason))}}));
    EXPECT_TRUE(callbacks.launches.empty());
  }

  std::string original_;
  std::unique_ptr<TempFile> settingsFile_;
  std::u16string url_, factory_, destination_, keyRepository_;
};

TEST_F(JmsTlsBroker, AQueuePolledOverTlsStartsItsServersAndGetsItsStopMessages) {
  settings->minimumSessions = 1;
  settings->maximumSessions = 0;
  settings->threshold = 10;
  putWork(15);
  pollOverTls(brokerStompTlsPort(), authority());
  run.stopAfter = 2;
  instance->wakeupEvent->hqEventPost(0);

  EXPECT_EQ(poll(), HQ_OK);

  EXPECT_TRUE(logged(LB_E_MQ_NAME_0F).empty());
  EXPECT_EQ(run.depths, (std::vector<MQLONG>{15, 15}));
  // One session to begin with, and 15 waiting beyond the 10 it takes: a second.
  EXPECT_EQ(callbacks.launches.size(), 2u);
  size_t work = 0;
  std::vector<Read> stops = stopsAmong(drain(), &work);
  EXPECT_EQ(work, 15u);
  ASSERT_EQ(stops.size(), 2u);
  for (const Read& stop : stops) {
    EXPECT_EQ(stop.body, "OBJMQ_STOP:0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(stop.md.Priority, 9);
  }
}

// The broker's own connection is refused first: the STOMP listener is never even reached.
TEST_F(JmsTlsBroker, AnotherAuthorityIsAFailedHandshakeBeforeAnyLogin) {
  RecordingListener listener;
  pollOverTls(listener.port(), "/etc/ssl/certs/ca-certificates.crt");
  expectRefused(MQRC_SSL_INITIALIZATION_ERROR);
  EXPECT_FALSE(listener.knockedOn());
}

TEST_F(JmsTlsBroker, AKeyRepositoryThatDoesNotReadIsRefusedBeforeAnyConnection) {
  RecordingListener listener;
  pollOverTls(listener.port(), "/nonexistent/ca.pem");
  expectRefused(MQRC_KEY_REPOSITORY_ERROR);
  EXPECT_FALSE(listener.knockedOn());
}

// The broker's connection is made over TLS; the STOMP listener answers no TLS: it gets a handshake
// and nothing else, neither the CONNECT frame nor the password.
TEST_F(JmsTlsBroker, AListenerWithoutTlsGetsAHandshakeAndNoLogin) {
  RecordingListener listener;
  listener.record();
  pollOverTls(listener.port(), authority());
  expectRefused(MQRC_SSL_INITIALIZATION_ERROR);
  const std::string& sent = listener.bytes();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(uint8_t(sent[0]), 0x16);  // a TLS handshake record
  EXPECT_EQ(sent.find("CONNECT"), std::string::npos);
  std::string password = fileText(std::getenv("HQ_TEST_AMQP_PASSWORD_FILE"));
  password = password.substr(0, password.find('\n'));
  ASSERT_FALSE(password.empty());
  EXPECT_EQ(sent.find(password), std::string::npos);
}

}  // namespace
}  // namespace hq::testing
