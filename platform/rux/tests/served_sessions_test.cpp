// Who calls on a served connection, what refuses a session, and how served connections end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <crypt.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "hq/text.h"
#include "platform/rux/process_identity.h"
#include "platform/rux/serving/caller_login.h"
#include "platform/rux/tests/serving_fixture.h"
#include "platform/rux/text_utf8.h"

namespace hq::testing {
namespace {

namespace fs = std::filesystem;
using wire::CallValue;

// Text that isn't valid UTF-8 fails the running test through EXPECT_TRUE, but the function still
// returns whatever was converted, so the caller goes on.
std::u16string wide(const std::string& text) {
  std::u16string out;
  EXPECT_TRUE(rux::utf8ToUtf16(text, &out));
  return out;
}

class ServedSessions : public ServingFixture {
 protected:
  // What WhoAmI answers: (status, administrator, user).
  std::tuple<uint32_t, bool, std::u16string> whoAmI(Client& client) {
    // Two statuses are at play. The EXPECT below checks that the call made its round trip, while
    // reply.status is the method's own answer and goes to the caller unjudged.
    wire::Reply reply;
    EXPECT_EQ(client.call(kWhoAmI, {outValue(RUX_ARG_BOOL_OUT), outValue(RUX_ARG_STRING_OUT)}, &reply),
              HQ_OK);
    // A reply without both outputs would make the indexing below throw or overrun, so it becomes
    // the status with false and an empty user. A refusing status can still carry both outputs: the
    // test below expects the user's name along with status 6.
    if (reply.outputs.size() != 2) return {reply.status, false, u""};
    return {reply.status, std::get<bool>(reply.outputs[0].data),
            std::get<std::optional<std::u16string>>(reply.outputs[1].data).value_or(u"")};
  }
};

TEST_F(ServedSessions, TheLocalPeersUserIsTheCallerTheAccessFileJudges) {
  const std::string me = rux::effectiveUserName();
  struct Case {
    std::string admin;
    uint32_t status;
    bool isAdmin;
  };
  // The connecting user is the same in both cases and only the name in the access file changes.
  // The user reported therefore stays the same while status and administrator flag differ.
  const Case cases[] = {{me, HQ_OK, true}, {"somebody-else", 6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.admin);
    accessFileNaming(c.admin);
    Client client = connect();
    ASSERT_EQ(client.status, HQ_OK);
    EXPECT_EQ(whoAmI(client), std::make_tuple(c.status, c.isAdmin, wide(me)));
    // The kernel named the caller: the session says so, with the peer process's user id.
    const RuxCaller caller = recording.lastCaller.load();
    EXPECT_EQ(caller.kind, RuxCallerKind::localSocket);
    EXPECT_EQ(caller.uid, ::geteuid());
    unlink(accessPath.c_str());
  }
}

// Each connection's calls carry an id of their own, never the in-process 0.
TEST_F(ServedSessions, CallsNameTheConnectionTheyCameOn) {
  accessFileNaming(rux::effectiveUserName());
  Client first = connect();
  Client second = connect();
  ASSERT_EQ(first.status, HQ_OK);
  ASSERT_EQ(second.status, HQ_OK);
  uint64_t seen[3] = {};
  // The first connection is used again after the second, which tells an id per connection from an
  // id per call: seen[0] and seen[2] must match, though another connection called in between.
  Client* order[3] = {&first, &second, &first};
  for (int i = 0; i < 3; ++i) {
    whoAmI(*order[i]);
    // Read right after each call has returned; the next call overwrites this one recorded value.
    seen[i] = recording.lastConnection.load();
  }
  EXPECT_NE(seen[0], 0u);
  EXPECT_NE(seen[1], 0u);
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(seen[0], seen[2]);
}

TEST_F(ServedSessions, HellosThatOpenNoSessionAreRefused) {
  wire::Hello otherClass;
  helloFor(&otherClass, kRaisedId);
  Client refused = connect(*served, otherClass);
  EXPECT_EQ(refused.status, HQ_E_RUX_CLASS_NOT_REGISTERED);

  // A password on a clear connection is refused before anything reads it.
  wire::Hello password;
  helloFor(&password);
  password.method = wire::kHelloPassword;
  password.user = u"alice";
  password.password = u"correct horse";
  EXPECT_EQ(connect(*served, password).status, HQ_E_RUX_CLEAR_PASSWORD);
  // Neither refused hello led to a method call on the served class.
  EXPECT_EQ(recording.calls.load(), 0);
  served->endAll();  // the openings are over, their lines written
  std::string log = logText();
  EXPECT_NE(log.find("connection from test peer was refused: status 0x803fcfa0"), std::string::npos)
      << log;
  EXPECT_NE(log.find("connection from test peer was refused: status 0x803fcfb8"), std::string::npos)
      << log;
  // Looks for just one word of the password, so a partly logged password would fail the test as
  // well.
  EXPECT_EQ(log.find("horse"), std::string::npos);
}

// A stream that says it is encrypted, for the password logins that only such a stream carries.
class SaysEncrypted final : public ByteStream {
 public:
  // Takes ownership of the inner stream. Everything but encrypted() is passed straight through, so
  // the bytes still travel in clear over the test's socket pair.
  explicit SaysEncrypted(std::unique_ptr<ByteStream> inner) : inner_(std::move(inner)) {}
  ssize_t read(void* buffer, size_t size) override { return inner_->read(buffer, size); }
  Status writeAll(const void* bytes, size_t size, std::chrono::milliseconds stall) override {
    return inner_->writeAll(bytes, size, stall);
  }
  void shutdown() override { inner_->shutdown(); }
  bool encrypted() const override { return true; }
  int socket() const override { return inner_->socket(); }

 private:
  std::unique_ptr<ByteStream> inner_;
};

// A private PAM configuration whose one user is "alice" with the password "correct horse".
class ServedPasswordLogins : public ServedSessions {
 protected:
  void SetUp() override {
    ServedSessions::SetUp();
    char pattern[] = "/tmp/hq-served-pam-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // mkdtemp writes the chosen name into pattern, so the path is taken only after the call.
    dir = pattern;
    // crypt_r needs its work area zeroed before first use, and the hash it returns points into
    // that area, so data must outlive the write to the file.
    crypt_data data{};
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    ASSERT_NE(crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt), nullptr);
    std::ofstream(dir / "passwd") << "alice:" << crypt_r("correct horse", salt, &data) << "\n";
    // The temporary file streams close at the end of their statements, so both files are complete
    // before any login reads them. The account line permits everyone, because alice need not exist
    // as a user of the machine.
    std::ofstream(dir / "hqtest") << "auth required pam_pwdfile.so nodelay pwdfile="
                                  << (dir / "passwd").string()
                                  << "\naccount required pam_permit.so\n";
    // This value must equal the name of the configuration file written above, and the next one
    // must name the directory that holds it.
    setText(rux::kPamServiceValue, u"hqtest");
    setText(rux::kPamConfdirValue, wide(dir.string()));
  }
  void TearDown() override {
    fs::remove_all(dir);
    ServedSessions::TearDown();
  }
  void setText(const char16_t* name, const std::u16string& value) {
    // The size is given in bytes, two per UTF-16 unit and without a terminator: "hqtest" has 6
    // units and is stored as 12 bytes.
    ASSERT_EQ(kernel->hqNamedValueSet(name, textLength(name), 0, HQ_NV_TEXT, value.data(),
                                      value.size() * 2, 0, 0),
              HQ_OK);
  }
  Client login(const std::u16string& user, const std::u16string& password) {
    wire::Hello hello;
    helloFor(&hello);
    hello.method = wire::kHelloPassword;
    hello.user = user;
    hello.password = password;
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The serving end is handed over before the client's hello is sent from this same thread, so
    // serve must return without waiting for that hello.
    EXPECT_EQ(served->serve(std::make_unique<SaysEncrypted>(transport::plainStream(fds[0])),
                            nullptr, 0, u"198.51.100.7:4242"),
              HQ_OK);
    Client client;
    client.status = transport::openSession(
        std::make_unique<SaysEncrypted>(transport::plainStream(fds[1])), hello, {},
        &client.connection, &client.root);
    return client;
  }

  fs::path dir;
};

TEST_F(ServedPasswordLogins, OnlyTheUserPamAcceptsOpensASession) {
  accessFileNaming("alice");
  struct Case {
    const char16_t* user;
    const char16_t* password;
    Status status;
  };
  // The order matters to the log checks below. Alice's wrong password is the address's first
  // refusal and gets its own line; mallory's is the second and is only counted, which gives the "1
  // more" in the summary.
  const Case cases[] = {{u"alice", u"correct horse", HQ_OK},
                        {u"alice", u"wrong horse", HQ_E_LOGIN_REFUSED},
                        {u"mallory", u"correct horse", HQ_E_LOGIN_REFUSED}};
  for (const Case& c : cases) {
    Client client = login(c.user, c.password);
    EXPECT_EQ(client.status, c.status);
    if (c.status == HQ_OK) {
      EXPECT_EQ(whoAmI(client), std::make_tuple(0u, true, std::u16string(u"alice")));
      // On a socket of this machine still, but the password is what vouches for the user.
      EXPECT_EQ(recording.lastCaller.load().kind, RuxCallerKind::login);
    }
  }
  served->endAll();
  std::string log = logText();
  EXPECT_NE(log.find("login of user alice from 198.51.100.7:4242 was refused"), std::string::npos)
      << log;
  // The address's second refusal in the period is told in the summary the end writes.
  EXPECT_EQ(log.find("login of user mallory"), std::string::npos) << log;
  EXPECT_NE(log.find("1 more remote-call logins from 198.51.100.7 were refused"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("horse"), std::string::npos);
}

TEST_F(ServedSessions, AComponentThatStopsBeingServedEndsItsConnections) {
  Client client = connect();
  ASSERT_EQ(client.status, HQ_OK);
  CallCtx ctx = contextOf("tester");
  ASSERT_EQ(ctx.objOps->registerComponent(&ctx, 0, component), HQ_OK);
  registered = false;
  hqRuxCtxEnd(&ctx);
  wire::Reply reply;
  Status status = client.call(kPing, {}, &reply);
  // The call races with the ending of the connection: it may find the connection closed already,
  // or still get an answer that the component is gone. Both are accepted.
  EXPECT_TRUE(status == HQ_E_CLOSED || status == HQ_E_RUX_COMPONENT_GONE) << std::hex << status;
  // The connection ends in its own time, so this polls for up to 2000 times 5 ms, about 10
  // seconds.
  for (int i = 0; i < 2000 && client.connection->ended() == HQ_OK; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_NE(client.connection->ended(), HQ_OK);
  EXPECT_EQ(connect().status, HQ_E_RUX_CLASS_NOT_REGISTERED);
}

TEST_F(ServedSessions, EndingAllConnectionsFailsTheirCallsAndWaitsForThoseRunning) {
  Client first = connect();
  Client second = connect();
  ASSERT_EQ(first.status, HQ_OK);
  ASSERT_EQ(second.status, HQ_OK);
  // Written by the caller thread and read only after its join, so it needs no atomic.
  Status blocked = HQ_OK;
  std::thread caller([&] {
    wire::Reply reply;
    blocked = first.call(kBlock, {{RUX_ARG_I32, 1}}, &reply);
  });
  // Without this wait endAll could run before the call has entered the method, and there would be
  // no running call to wait for.
  recording.gate.waitForWaiters(1);
  std::atomic<bool> ended{false};
  // endAll blocks until the held method returns, and this thread is the one that opens the gate,
  // so calling it here directly would hang the test.
  std::thread ender([&] {
    served->endAll();
    ended = true;
  });
  // The caller learns at once that its connection is gone; the method still runs.
  caller.join();
  EXPECT_EQ(blocked, HQ_E_CLOSED);
  EXPECT_EQ(recording.running.load(), 1);
  EXPECT_FALSE(ended.load());
  recording.gate.open();
  ender.join();
  EXPECT_EQ(served->count(), 0u);
  wire::Reply reply;
  // The second connection had no call running, yet it was ended too.
  EXPECT_EQ(second.call(kPing, {}, &reply), HQ_E_CLOSED);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // Ending all is final: a stream offered afterwards is turned away with the closed status.
  EXPECT_EQ(served->serve(transport::plainStream(fds[0]), nullptr, 0, u"late"), HQ_E_CLOSED);
  close(fds[1]);
}

TEST_F(ServedSessions, EndedConnectionsAreReaped) {
  Client client = connect();
  ASSERT_EQ(client.status, HQ_OK);
  EXPECT_EQ(served->count(), 1u);
  client.connection->close();
  // The count drops some time after the client closes, not within close(), hence the polling with
  // a limit of about 10 seconds.
  for (int i = 0; i < 2000 && served->count() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(served->count(), 0u);
}

}  // namespace
}  // namespace hq::testing
