// The MQ transport over TLS against a real broker: the private RabbitMQ node of
// tests/e2e/rabbitmq.py run with --tls, its TLS listener (HQ_TEST_AMQP_TLS_PORT) holding a
// certificate for "localhost" signed by the run's certificate authority (HQ_TEST_TLS_CA). A key
// repository in the connection options asks for TLS and names the authorities to trust.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/mqi/broker_tests/mqi_client.h"
#include "runtime/testsupport/temp_file.h"

namespace hq::mqitest {
namespace {

class MqiTlsBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HQ_TEST_AMQP_TLS_PORT", "HQ_TEST_TLS_CA", "HQ_TEST_AMQP_USER", "HQ_TEST_AMQP_PASSWORD_FILE"})
      ASSERT_NE(std::getenv(name), nullptr) << name << ": run beside rabbitmq.py run --tls";
  }
  void TearDown() override { unsetenv("HQ_MQ_SETTINGS"); }

  // The TLS listener as the queue manager "HQTLS", reached by the name its certificate holds.
  void useTlsListener(const char* host = "localhost") {
    settings_ = std::make_unique<testing::TempFile>(
        std::string("[qmgr HQTLS]\nhost=") + host + "\nport=" + std::getenv("HQ_TEST_AMQP_TLS_PORT") +
        "\nuser=" + std::getenv("HQ_TEST_AMQP_USER") + "\npassword-file=" + std::getenv("HQ_TEST_AMQP_PASSWORD_FILE") +
        "\n");
    setenv("HQ_MQ_SETTINGS", settings_->path().c_str(), 1);
  }

  Codes connectWith(const char* keyRepository, MQHCONN* hconn) {
    MQSCO sco = {MQSCO_DEFAULT};
    std::strncpy(sco.KeyRepository, keyRepository, sizeof sco.KeyRepository - 1);
    MQCNO cno = {MQCNO_DEFAULT};
    cno.Version = MQCNO_VERSION_5;
    cno.SSLConfigPtr = &sco;
    MQCHAR48 name;
    setName(name, "HQTLS");
    Codes c;
    MQCONNX(name, &cno, hconn, &c.compCode, &c.reason);
    return c;
  }

  std::unique_ptr<testing::TempFile> settings_;
};

TEST_F(MqiTlsBroker, AKeyRepositoryOfTheBrokersAuthorityCarriesTheCallsOverTls) {
  useTlsListener();
  MQHCONN hconn = MQHC_UNUSABLE_HCONN;
  Codes connected = connectWith(std::getenv("HQ_TEST_TLS_CA"), &hconn);
  ASSERT_EQ(connected.compCode, MQCC_OK) << mqi::lastErrorText();
  std::string queue = freshQueueName("tls");
  MQHOBJ hobj = MQHO_UNUSABLE_HOBJ;
  ASSERT_EQ(openQueue(hconn, queue, MQOO_INPUT_SHARED | MQOO_OUTPUT | MQOO_INQUIRE, &hobj).compCode, MQCC_OK)
      << mqi::lastErrorText();
  EXPECT_EQ(putText(hconn, hobj, "over TLS").compCode, MQCC_OK) << mqi::lastErrorText();
  MQLONG depth = -1;
  EXPECT_EQ(queueDepth(hconn, hobj, &depth).compCode, MQCC_OK);
  EXPECT_EQ(depth, 1);
  std::string text;
  EXPECT_EQ(getText(hconn, hobj, &text).compCode, MQCC_OK);
  EXPECT_EQ(text, "over TLS");
  disconnect(&hconn);
}

struct Refusal {
  const char* what;
  const char* host;
  const char* keyRepository;  // null: the run's authority
  MQLONG reason;
  const char* words;
};

TEST_F(MqiTlsBroker, ABrokerTheRepositoryDoesNotVouchForIsRefusedNeverUsedInClear) {
  const Refusal cases[] = {
      {"authorities that did not sign the broker's certificate", "localhost", "/etc/ssl/certs/ca-certificates.crt",
       MQRC_SSL_INITIALIZATION_ERROR, "TLS handshake"},
      {"a host name the certificate does not hold", "127.0.0.1", nullptr, MQRC_SSL_INITIALIZATION_ERROR,
       "TLS handshake"},
      {"a key repository that does not read", "localhost", "/nonexistent/ca.pem", MQRC_KEY_REPOSITORY_ERROR,
       "/nonexistent/ca.pem"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    useTlsListener(c.host);
    MQHCONN hconn = 5;
    Codes refused = connectWith(c.keyRepository ? c.keyRepository : std::getenv("HQ_TEST_TLS_CA"), &hconn);
    EXPECT_EQ(refused.compCode, MQCC_FAILED);
    EXPECT_EQ(refused.reason, c.reason) << mqi::lastErrorText();
    EXPECT_NE(std::strstr(mqi::lastErrorText(), c.words), nullptr) << mqi::lastErrorText();
    EXPECT_EQ(hconn, MQHC_UNUSABLE_HCONN);
  }
}

}  // namespace
}  // namespace hq::mqitest
