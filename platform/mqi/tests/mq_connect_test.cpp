// The calls' refusals that need no broker: settings, password file, unreachable brokers, options
// and handles.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hq/mqi.h"
#include "hq/mqi_error.h"
#include "hq/mqi_jms.h"
#include "runtime/testsupport/claimed_port.h"
#include "runtime/testsupport/temp_file.h"

namespace {

// Starts at values that are neither a completion code nor a reason, so a call that leaves its
// outputs unset cannot pass for one that answered.
struct Codes {
  MQLONG compCode = -99;
  MQLONG reason = -99;
};

// Connects and, unless that failed, disconnects at once so that no connection outlives the helper;
// the codes returned are then those of MQDISC. Without a handle from the caller a local one is
// used, so this helper cannot pass a null handle pointer to MQCONNX.
Codes connectTo(const char* qmgr, MQCNO* options = nullptr, MQHCONN* handle = nullptr) {
  MQHCONN own = 77;
  MQHCONN* out = handle ? handle : &own;
  char name[MQ_Q_MGR_NAME_LENGTH] = {};
  // The name field has a fixed length and needs no terminator: a shorter name is followed by
  // zeros, a longer one is cut at the field's end.
  std::memcpy(name, qmgr, std::min(std::strlen(qmgr), sizeof name));
  Codes codes;
  MQCONNX(name, options, out, &codes.compCode, &codes.reason);
  if (codes.compCode != MQCC_FAILED) MQDISC(out, &codes.compCode, &codes.reason);
  return codes;
}

// Points the calls at a settings file through HQ_MQ_SETTINGS. The file object is a member, so it
// lives on after useSettings returns, while the calls under test open it by path.
class MqConnect : public ::testing::Test {
 protected:
  void useSettings(const std::string& text) {
    settings_ = std::make_unique<hq::testing::TempFile>(text);
    setenv("HQ_MQ_SETTINGS", settings_->path().c_str(), 1);
  }
  // Gives a complete section for Q1, so that a refusal comes from what the test itself changed and
  // not from a missing key.
  std::string section(const std::string& host, uint16_t port) {
    return "[qmgr Q1]\nhost=" + host + "\nport=" + std::to_string(port) +
           "\nuser=u\npassword-file=" + password_.path() + "\n";
  }
  // The environment belongs to the whole process; a path left set would reach the tests that run
  // afterwards.
  void TearDown() override { unsetenv("HQ_MQ_SETTINGS"); }

  hq::testing::TempFile password_{"secret\n"};
  std::unique_ptr<hq::testing::TempFile> settings_;
};

// Reads the error text at the time of the check, so it has to follow the refused call before
// another call can replace that text.
void expectRefused(Codes codes, MQLONG reason, const char* words) {
  EXPECT_EQ(codes.compCode, MQCC_FAILED);
  EXPECT_EQ(codes.reason, reason);
  EXPECT_NE(std::strstr(hq::mqi::lastErrorText(), words), nullptr) << hq::mqi::lastErrorText();
}

// These refusals share one reason, so only the words tell a missing file, an incomplete section
// and an unlisted name apart. An empty name is looked up like the others and does not select a
// default queue manager.
TEST_F(MqConnect, QueueManagerMustBeInAReadableSettingsFile) {
  setenv("HQ_MQ_SETTINGS", "/nonexistent/mq.conf", 1);
  expectRefused(connectTo("Q1"), MQRC_Q_MGR_NAME_ERROR, "/nonexistent/mq.conf cannot be opened");
  useSettings("[qmgr Q1]\nuser=u\n");
  expectRefused(connectTo("Q1"), MQRC_Q_MGR_NAME_ERROR, "has no password-file");
  useSettings(section("127.0.0.1", 1));
  expectRefused(connectTo("Q2"), MQRC_Q_MGR_NAME_ERROR, "the queue manager \"Q2\" is not in");
  expectRefused(connectTo(""), MQRC_Q_MGR_NAME_ERROR, "the queue manager \"\" is not in");
}

TEST_F(MqConnect, PasswordFileOthersMayReadIsRefusedBeforeAnyConnection) {
  // The test starts no listener on this port. Had the connection been tried first, the reason
  // would be MQRC_Q_MGR_NOT_AVAILABLE, as in UnreachableBrokers; MQRC_NOT_AUTHORIZED shows that
  // the password file is checked earlier.
  uint16_t port = hq::testing::claimedPort();
  useSettings(section("127.0.0.1", port));
  chmod(password_.path().c_str(), 0644);
  expectRefused(connectTo("Q1"), MQRC_NOT_AUTHORIZED, "may be read or written by group or others");
  // A password file that does not exist is no fault of the settings text: the section parses, and
  // the reason is about authorization, not the queue manager's name.
  hq::testing::TempFile settings("[qmgr Q1]\nuser=u\npassword-file=/nonexistent/pw\n");
  setenv("HQ_MQ_SETTINGS", settings.path().c_str(), 1);
  expectRefused(connectTo("Q1"), MQRC_NOT_AUTHORIZED, "/nonexistent/pw cannot be opened");
}

TEST_F(MqConnect, UnreachableBrokers) {
  useSettings(section("127.0.0.1", hq::testing::claimedPort()));
  // Starts at a value other than the unusable handle, so the check below proves that the failed
  // call wrote it.
  MQHCONN handle = 5;
  expectRefused(connectTo("Q1", nullptr, &handle), MQRC_Q_MGR_NOT_AVAILABLE, "cannot be reached");
  EXPECT_EQ(handle, MQHC_UNUSABLE_HCONN);
  // The top-level domain .invalid is reserved and never registered, so the failure is one of name
  // lookup, which has a reason of its own.
  useSettings(section("no-such-host.invalid", 5672));
  expectRefused(connectTo("Q1"), MQRC_HOST_NOT_AVAILABLE, "no-such-host.invalid is not known");
}

TEST_F(MqConnect, ConnectionOptionsThatCannotBeHonoured) {
  useSettings(section("127.0.0.1", hq::testing::claimedPort()));
  MQSCO sco = {MQSCO_DEFAULT};
  std::strcpy(sco.KeyRepository, "/var/mqm/ssl/key");
  MQCNO cno = {MQCNO_DEFAULT};
  // The TLS configuration pointer counts only from version 4 of the structure on; with the default
  // version it would be ignored and the connection tried without it.
  cno.Version = MQCNO_VERSION_5;
  cno.SSLConfigPtr = &sco;
  expectRefused(connectTo("Q1", &cno), MQRC_KEY_REPOSITORY_ERROR, "TLS");

  // Back to the defaults first, or the key repository of the case above would still be set and
  // could be what is refused.
  cno = MQCNO_DEFAULT;
  cno.Options = MQCNO_HANDLE_SHARE_BLOCK;
  expectRefused(connectTo("Q1", &cno), MQRC_OPTIONS_ERROR, "shared between threads");

  cno = MQCNO_DEFAULT;
  cno.StrucId[0] = 'X';
  expectRefused(connectTo("Q1", &cno), MQRC_CNO_ERROR, "no MQCNO");

  Codes codes;
  char name[MQ_Q_MGR_NAME_LENGTH] = "Q1";
  // Called directly because connectTo puts its own handle in place of a null one.
  MQCONNX(name, nullptr, nullptr, &codes.compCode, &codes.reason);
  EXPECT_EQ(codes.reason, MQRC_HCONN_ERROR);
}

// The structures and buffers passed are valid defaults, which leaves the connection handle as the
// thing to refuse.
TEST_F(MqConnect, EveryCallRefusesAHandleThatIsNoConnection) {
  MQHCONN hconn = 12345;
  MQHOBJ hobj = 1;
  MQOD od = {MQOD_DEFAULT};
  MQMD md = {MQMD_DEFAULT};
  MQPMO pmo = {MQPMO_DEFAULT};
  MQGMO gmo = {MQGMO_DEFAULT};
  MQLONG selector = MQIA_CURRENT_Q_DEPTH, depth = 0, length = 0;
  char buffer[4];
  Codes c;
  MQOPEN(hconn, &od, MQOO_OUTPUT, &hobj, &c.compCode, &c.reason);
  EXPECT_EQ(c.reason, MQRC_HCONN_ERROR);
  EXPECT_EQ(hobj, MQHO_UNUSABLE_HOBJ);
  MQINQ(hconn, 1, 1, &selector, 1, &depth, 0, nullptr, &c.compCode, &c.reason);
  EXPECT_EQ(c.reason, MQRC_HCONN_ERROR);
  MQPUT(hconn, 1, &md, &pmo, 4, buffer, &c.compCode, &c.reason);
  EXPECT_EQ(c.reason, MQRC_HCONN_ERROR);
  MQGET(hconn, 1, &md, &gmo, 4, buffer, &length, &c.compCode, &c.reason);
  EXPECT_EQ(c.reason, MQRC_HCONN_ERROR);
  // The refused MQOPEN has set the object handle to unusable, so it gets an ordinary value again
  // before MQCLOSE.
  hobj = 1;
  MQCLOSE(hconn, &hobj, MQCO_NONE, &c.compCode, &c.reason);
  EXPECT_EQ(c.reason, MQRC_HCONN_ERROR);
  MQDISC(&hconn, &c.compCode, &c.reason);
  EXPECT_EQ(c.compCode, MQCC_FAILED);
  EXPECT_EQ(c.reason, MQRC_HCONN_ERROR);
  MQDISC(nullptr, &c.compCode, &c.reason);
  EXPECT_EQ(c.reason, MQRC_HCONN_ERROR);
}

TEST_F(MqConnect, AJmsConnectionNeedsItsListenerAndTheSectionsLoginBeforeAnything) {
  useSettings(section("127.0.0.1", hq::testing::claimedPort()));
  char name[MQ_Q_MGR_NAME_LENGTH] = "Q1";
  struct Case {
    const char* what;
    const char* connectionName;  // null: no channel definition
    MQLONG reason;
    const char* words;
  };
  // The section's own port answers nothing, yet the first two rows get MQRC_CNO_ERROR: the channel
  // definition and its connection name are checked before a broker is tried. The third row passes
  // those checks and fails at connecting.
  const Case cases[] = {
      {"no channel definition", nullptr, MQRC_CNO_ERROR, "STOMP listener"},
      {"a connection name without port", "127.0.0.1", MQRC_CNO_ERROR, "not \"127.0.0.1\""},
      // The listener is named; the AMQP side of the section answers nothing.
      {"a broker that does not answer", "127.0.0.1(61613)", MQRC_Q_MGR_NOT_AVAILABLE, "cannot be reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MQCD cd = MQCD_CLIENT_CONN_DEFAULT;
    if (c.connectionName) std::strcpy(cd.ConnectionName, c.connectionName);
    MQCNO cno = {MQCNO_DEFAULT};
    cno.Version = MQCNO_VERSION_5;
    cno.ClientConnPtr = c.connectionName ? &cd : nullptr;
    MQHCONN handle = 9;
    Codes codes;
    hq::mqi::jms::connx(name, &cno, &handle, &codes.compCode, &codes.reason);
    expectRefused(codes, c.reason, c.words);
    EXPECT_EQ(handle, MQHC_UNUSABLE_HCONN);
  }
  // A handle that is no JMS connection is refused by the JMS calls.
  MQHCONN hconn = 12345;
  MQMD md = {MQMD_DEFAULT};
  MQPMO pmo = {MQPMO_DEFAULT};
  char buffer[4] = {};
  Codes c;
  hq::mqi::jms::put(hconn, 1, &md, &pmo, 4, buffer, &c.compCode, &c.reason);
  EXPECT_EQ(c.reason, MQRC_HCONN_ERROR);
  hq::mqi::jms::subscribe(hconn, 1, &c.compCode, &c.reason);
  EXPECT_EQ(c.reason, MQRC_HCONN_ERROR);
  hq::mqi::jms::disc(&hconn, &c.compCode, &c.reason);
  EXPECT_EQ(c.reason, MQRC_HCONN_ERROR);
}

}  // namespace
