/*
 * Plays whole operator conversations and compares the exact bytes sent, the end status and what is
 * left counted. The first bytes go in with the accept, later ones as data reports, and each helper
 * empties the sent text so that an expectation sees only its own reply. A fake administration
 * table stands in for the real commands, so bye and refresh merely count calls and return a chosen
 * status. A test that needs a second connection calls connection.reset() first.
 */
#include <gtest/gtest.h>

#include <string>

#include "hatcher/core/operator/operator_protocol.h"
#include "hatcher/core/tests/operator_uuid_fakes.h"

namespace hq::testing {
namespace {

// Holds the command's reply without the empty line that closes a batch, so tests add "\r\n" when
// help ends one. kEstablished below already includes that empty line.
const std::string kHelp =
    "Administrator commands available:\r\n"
    "   bye     - Terminate hatcher\r\n"
    "   help    - List available administrator commands\r\n"
    "   quit    - Terminate administrator conversation\r\n"
    "   refresh - Refresh srvhatch configuration\r\n";
const std::string kEstablished = "Operator conversation established\r\n\r\n";

// The component's administration as the commands see it: calls counted, answers chosen.
struct FakeAdministration {
  // The administration table holds plain function pointers and passes no test object, so the
  // counters and answers have to be static.
  static inline int stops = 0;
  static inline int refreshes = 0;
  static inline Status stopAnswer = HQ_OK;
  static inline Status refreshAnswer = HQ_OK;
  static Status stopServer(HatcherState*) { return ++stops, stopAnswer; }
  static Status refresh(HatcherState*) { return ++refreshes, refreshAnswer; }
};
// Both entries have the same signature: swapping them would compile and make bye refresh.
constexpr OperatorAdministration kFakeAdministration = {FakeAdministration::stopServer,
                                                        FakeAdministration::refresh};

// Gives the accept the two-argument shape that the fixture's accept takes, with the fake table
// filled in.
Status acceptWithFakes(ProtocolBinding* binding, ListenerConnection* connection) {
  return shtcOperatorAcceptWith(binding, connection, &kFakeAdministration);
}

class OperatorConversationTest : public ConversationFixture {
 protected:
  void SetUp() override {
    ConversationFixture::SetUp();
    // Statics outlive a test, so the counts and answers of the previous one are cleared here.
    FakeAdministration::stops = FakeAdministration::refreshes = 0;
    FakeAdministration::stopAnswer = FakeAdministration::refreshAnswer = HQ_OK;
    setPassword(u"pw");
  }
  // The configuration only points at the characters, so they are kept in the member password_.
  // Each change sets the pointer again, since the assignment may move the string's buffer.
  void setPassword(const char16_t* password) {
    password_ = password;
    config.operatorPassword = password_.data();
    config.operatorPasswordLength = static_cast<uint32_t>(password_.size());
  }
  // Accepts with the first bytes and hands back what was sent; later reads go through report.
  std::string open(const std::string& first) {
    // Expects the accept to succeed; tests of a refused connection call accept themselves.
    EXPECT_EQ(accept(acceptWithFakes, first), HQ_OK);
    return takeSent();
  }
  std::string say(const std::string& bytes) {
    report(bytes);
    return takeSent();
  }
  std::string takeSent() {
    std::string sent = connection.sent;
    connection.sent.clear();
    return sent;
  }
  // An ended conversation must also have given back its pool memory and its place in the state's
  // count, not just closed the connection.
  void expectEnded(Status status) {
    EXPECT_TRUE(connection.ended());
    EXPECT_EQ(connection.status.load(), status);
    EXPECT_EQ(pool.live(), 0u);
    EXPECT_EQ(state.operatorConversations.load(), 0);
  }

 private:
  std::u16string password_;
};

// Log-in and help end in CR LF, quit in a bare CR: both end a line. SHTC_MSG_OPER_CONNECTION is
// the status of an ordinary end, after quit as after a successful bye.
TEST_F(OperatorConversationTest, WireExampleLogInHelpAndQuit) {
  EXPECT_EQ(open("pw\r\n"), kEstablished);
  EXPECT_EQ(connection.mode, HQ_CONV_MODE_OPERATOR);
  EXPECT_EQ(say("HELP\r\n"), kHelp + "\r\n");
  EXPECT_EQ(say("quit\r"), "Administrator conversation terminated\r\n\r\n");
  expectEnded(SHTC_MSG_OPER_CONNECTION);
  EXPECT_TRUE(logged(u"Operator conversation established with 192.0.2.7."));
  EXPECT_TRUE(logged(u"Operator conversation with 192.0.2.7 ended."));
}

TEST_F(OperatorConversationTest, CommandsArePickedByWholeLineWithoutRegardToCase) {
  open("pw\r");
  struct Case {
    std::string line;
    std::string reply;
  } cases[] = {
      {"?", kHelp}, {"hElP", kHelp}, {"??", "Unrecognized command received\r\n"},
      {" help", "Unrecognized command received\r\n"}, {"help ", "Unrecognized command received\r\n"},
      {"re fresh", "Unrecognized command received\r\n"}, {"byebye", "Unrecognized command received\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(say(c.line + "\r\n"), c.reply + "\r\n") << c.line;
  // "byebye" and "re fresh" come close to real commands, so the counters prove that neither ran.
  EXPECT_EQ(FakeAdministration::stops + FakeAdministration::refreshes, 0);
  EXPECT_FALSE(connection.ended());
}

// "PW" against "pw" shows that the password, unlike the commands, is compared with regard to case.
// The bye queued behind it must not reach the administration.
TEST_F(OperatorConversationTest, WrongPasswordClosesAndSkipsTheQueuedLines) {
  EXPECT_EQ(accept(acceptWithFakes, "PW\r\nhelp\r\nbye\r\n"), SHTC_MSG_OPER_BAD_PASSWORD);
  EXPECT_EQ(takeSent(), "Invalid operator password\r\n\r\n");
  EXPECT_EQ(FakeAdministration::stops, 0);
  expectEnded(0);  // refused at accept: the listener ends it
  EXPECT_TRUE(logged(u"Invalid operator password from 192.0.2.7."));

  // The same on a data report, with the peer masked in the record.
  connection.reset();
  state.maskIdentities = 1;
  open("\r\n");  // an empty line is no password
  // The trailing blank counts as part of the password.
  EXPECT_EQ(say("pw \r\n"), "Invalid operator password\r\n\r\n");
  expectEnded(SHTC_MSG_OPER_BAD_PASSWORD);
  EXPECT_TRUE(logged(u"Invalid operator password from <IP address>."));
}

TEST_F(OperatorConversationTest, NoConfiguredPasswordAdmitsNobody) {
  setPassword(u"");
  // Length 0 and a null pointer together are the unset password; it must refuse every line rather
  // than match one.
  config.operatorPassword = nullptr;
  EXPECT_EQ(accept(acceptWithFakes, "anything\r"), SHTC_MSG_OPER_BAD_PASSWORD);
  EXPECT_EQ(takeSent(), "Invalid operator password\r\n\r\n");
}

TEST_F(OperatorConversationTest, PasswordWhileRefreshHoldsTheLockEndsTheConversation) {
  // Connecting without bytes leaves the password to arrive in a later report, when the lock is
  // already held.
  open("");
  holdLockForRefresh();
  EXPECT_EQ(say("pw\r"), "Unable to verify password. The configuration is being modified\r\n\r\n");
  endRefresh();
  expectEnded(HQ_E_LOCK_BUSY);
}

// The text is the same as for a held lock, but here the conversation stays open and the next
// password is checked normally.
TEST_F(OperatorConversationTest, PasswordWithoutConfigurationIsAskedAgain) {
  state.config = nullptr;
  EXPECT_EQ(open("pw\r"), "Unable to verify password. The configuration is being modified\r\n\r\n");
  state.config = &config;
  EXPECT_EQ(say("pw\r"), kEstablished);
}

// Once the password has been accepted, help is answered without waiting for the configuration
// lock.
TEST_F(OperatorConversationTest, EstablishedConversationGoesOnWhileRefreshHoldsTheLock) {
  open("pw\r");
  holdLockForRefresh();
  EXPECT_EQ(say("help\r"), kHelp + "\r\n");
  endRefresh();
  EXPECT_FALSE(connection.ended());
}

TEST_F(OperatorConversationTest, RefreshRunsAloneInItsBatch) {
  open("pw\r");
  // The help behind the refresh is kept, not lost: the empty line sent next only brings a report,
  // and that report answers it.
  EXPECT_EQ(say("refresh\rhelp\r"), "Refresh request completed\r\n\r\n");
  EXPECT_EQ(FakeAdministration::refreshes, 1);
  EXPECT_EQ(say("\r"), kHelp + "\r\n");  // the queued help waits for the next report

  FakeAdministration::refreshAnswer = SHTC_E_REFRESH_507;
  EXPECT_EQ(say("REFRESH\r"), "Refresh request failed\r\n\r\n");
  // A failed refresh ends the conversation, with the refresh's own status.
  expectEnded(SHTC_E_REFRESH_507);
}

TEST_F(OperatorConversationTest, ByeStopsTheServerAndEndsEitherWay) {
  open("pw\r");
  // The queued help gets no answer, because bye ends the conversation.
  EXPECT_EQ(say("bye\r\nhelp\r\n"), "Srvhatch is terminating\r\n\r\n");
  EXPECT_EQ(FakeAdministration::stops, 1);
  expectEnded(SHTC_MSG_OPER_CONNECTION);

  connection.reset();
  FakeAdministration::stopAnswer = HQ_E_NOT_SUPPORTED;
  open("pw\r");
  EXPECT_EQ(say("Bye\r"), "Bye request failed\r\n\r\n");
  // When the stop itself fails, its status takes the place of SHTC_MSG_OPER_CONNECTION.
  expectEnded(HQ_E_NOT_SUPPORTED);
}

TEST_F(OperatorConversationTest, LineEndsAcrossReads) {
  // Replies of one read form one batch, closed by one empty line.
  const std::string together = "Operator conversation established\r\n" + kHelp + "\r\n";
  // Log-in and help in different reads are two batches, each with its own empty line. The cases
  // with NUL bytes give the string length explicitly, since a literal would otherwise end at the
  // first NUL.
  const std::string apart = kEstablished + kHelp + "\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::string sent;
  } cases[] = {
      {"CR LF", {"pw\r\nhelp\r\n"}, together},
      {"CR NUL", {std::string("pw\r\0help\r\0", 10)}, together},
      {"CR NUL LF", {std::string("pw\r\0\nhelp\r\0\n", 12)}, together},
      {"line split", {"p", "w\r\nhe", "lp\r\n"}, apart},
      {"CR then LF next read", {"pw\r", "\nhelp\r", "\n"}, apart},
      {"CR NUL then LF next read", {std::string("pw\r\0", 4), "\nhelp\r"}, apart},
      {"CR then NUL LF next read", {"pw\r", std::string("\0\nhelp\r", 7)}, apart},
      {"empty lines dropped", {"\r\n\r\npw\r\r\n\r", "\nhelp\r\n"}, apart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connection.reset();
    // The first read comes with the accept, the others as reports. All replies are joined, so an
    // LF or NUL wrongly taken for a line of its own would show up as extra text.
    std::string sent = open(c.reads[0]);
    for (size_t i = 1; i < c.reads.size(); ++i) sent += say(c.reads[i]);
    EXPECT_EQ(sent, c.sent);
    EXPECT_FALSE(connection.ended());
  }
}

TEST_F(OperatorConversationTest, FullInputWithoutLineEndEndsTheConversation) {
  open("pw\r");
  // 1024 bytes fill the input without overflowing it, so nothing happens yet; the CR that follows
  // finds no room.
  EXPECT_EQ(say(std::string(1024, 'a')), "");
  EXPECT_FALSE(connection.ended());
  say("\r");
  expectEnded(SHTC_MSG_OPER_512);

  // More than the input holds coming with the connection.
  connection.reset();
  EXPECT_EQ(accept(acceptWithFakes, std::string(1500, 'a') + "\r"), SHTC_MSG_OPER_512);
  EXPECT_EQ(pool.live(), 0u);
  EXPECT_EQ(state.operatorConversations.load(), 0);

  // 1023 bytes and their CR fit.
  connection.reset();
  // This read has 3 + 1023 = 1026 bytes, yet it is accepted: the password line no longer counts
  // once taken. The 1023 bytes and the CR then make exactly 1024.
  open("pw\r" + std::string(1023, 'h'));
  EXPECT_EQ(say("\r"), "Unrecognized command received\r\n\r\n");
}

TEST_F(OperatorConversationTest, ClientTextIsUtf8AndInvalidBytesAreHarmless) {
  setPassword(u"p\u00e4ss");
  EXPECT_EQ(accept(acceptWithFakes, "p\xe4ss\r"), SHTC_MSG_OPER_BAD_PASSWORD);  // Latin-1 is not UTF-8
  EXPECT_EQ(takeSent(), "Invalid operator password\r\n\r\n");
  connection.reset();
  EXPECT_EQ(open("p\xc3\xa4ss\r"), kEstablished);
  // The 0xC3 opens a two-byte sequence that the CR cuts off; the CR must still end the line. After
  // the log-in 0xFF is ordinary data, not a telnet command.
  EXPECT_EQ(say("h\xe9lp\xff\xc3\r"), "Unrecognized command received\r\n\r\n");
}

TEST_F(OperatorConversationTest, TelnetRepliesComeBeforeTheConversation) {
  EXPECT_EQ(open("\xff\xfd\x01pw\r"), std::string("\xff\xfb\x01\r", 4) + kEstablished);
  connection.reset();
  // A WILL that ends its read keeps the exchange open, which is why the terminal type request in
  // the next read is still answered.
  EXPECT_EQ(open("\xff\xfb\x18"), std::string("\xff\xfd\x18\r", 4));
  // The explicit length 16 is needed because the reply holds a NUL as its fourth byte.
  EXPECT_EQ(say("\xff\xfa\x18\x01"), std::string("\xff\xfa\x18\x00IBM-3278-2\xff\xf0", 16));
  EXPECT_EQ(say("pw\r"), kEstablished);
}

// The drain event tells a waiter that no operator conversation is left. A refused connection must
// leave the count at 0, and an abort must bring it from 1 back to 0 and post the event.
TEST_F(OperatorConversationTest, RefusedAndAbortedConversationsLeaveNothingCounted) {
  HostEvent* drained = kernel_->hqEventCreate(nullptr, nullptr, nullptr);
  state.operatorDrainEvent = drained;
  portCarriesOperator = 0;
  EXPECT_EQ(accept(acceptWithFakes, "pw\r"), SHTC_E_CONNECTION_SETUP);
  EXPECT_EQ(state.operatorConversations.load(), 0);

  portCarriesOperator = 1;
  connection.reset();
  // Cleared so that the post seen after the abort can come only from that abort.
  drained->hqEventReset();
  open("p");
  EXPECT_EQ(state.operatorConversations.load(), 1);
  EXPECT_FALSE(drained->isPosted());
  RecordingSink reportSink;
  abort(&reportSink);
  EXPECT_TRUE(connection.ended());
  EXPECT_TRUE(drained->isPosted());
  EXPECT_EQ(pool.live(), 0u);
  // The state lets go of the event before it is released, so nothing after this reaches it through
  // the state.
  state.operatorDrainEvent = nullptr;
  drained->release();
}

}  // namespace
}  // namespace hq::testing
