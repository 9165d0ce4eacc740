// One-time logins: made only for a caller who administers the repository and a user who reads
// it, each good for one session opening of that user before it expires, never in the log.
#include <gtest/gtest.h>

#include <set>

#include "hq/rux_metadata_class.h"
#include "platform/rux/text_utf8.h"
#include "services/metaserver/serving/caller_admission.h"
#include "services/metaserver/serving/metadata_service.h"
#include "services/metaserver/serving/one_time_logins.h"
#include "services/metaserver/tests/serving_fixture.h"

namespace hq::meta {
namespace {

using testing::Folder;
using testing::LogCapture;
using Clock = std::chrono::steady_clock;

// The method number is the slot counted from the interface's first method index, the same sum that
// gives the query's number in the shared fixture header.
constexpr uint16_t kIssue = kRuxFirstMethodIndex + kMetadataSlotIssueLogin;

// Issuing goes through the service and spending through the admission, and both hold the same
// login store, so a password made by issue() can be used up by login(). The store takes its time
// from a member that the tests move by hand, so expiry is tested without sleeping.
class OneTimeTest : public ::testing::Test {
 protected:
  // Only Sample is loaded, with one object. Elsewhere appears in the grants but is not a served
  // repository.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(repositories.load({{"Sample", folder.write("sample.xml", "objects 1")}}, &error));
    ASSERT_TRUE(access.load(&error)) << error;
  }

  // (caller asks for user): the reply.
  wire::Reply issue(const std::string& caller, std::u16string_view repository, std::u16string_view user) {
    // The two outputs come back in this order: reply.outputs[0] is the user name, reply.outputs[1]
    // the password.
    std::vector<wire::CallValue> args{{RUX_ARG_STRING, std::u16string(repository)},
                                      {RUX_ARG_STRING, std::u16string(user)},
                                      {RUX_ARG_STRING_OUT, {}},
                                      {RUX_ARG_STRING_OUT, {}}};
    wire::Reply reply;
    // The call itself returns HQ_OK even when the login is refused; the refusal is in
    // reply.status, which the tests compare.
    EXPECT_EQ(service.call(caller, &updates, kIssue, args, &reply), HQ_OK);
    return reply;
  }

  // A password login of `user` at the admission.
  Status login(const std::u16string& user, const std::u16string& password) {
    wire::Hello hello;
    hello.clsid = kMetadataServerClsid;
    hello.method = wire::kHelloPassword;
    hello.user = user;
    hello.password = password;
    transport::PeerIdentity peer;
    // The peer must carry the same method as the hello, here a password login. The admitted caller
    // is dropped, as only the status matters to the tests.
    peer.method = hello.method;
    Caller admitted;
    return admission.admit(hello, peer, "127.0.0.1:4000", &admitted);
  }

  // Member order matters: the access file needs the folder, the store's clock reads this value,
  // and the service and the admission take the store's address, so each must be constructed before
  // its users.
  Clock::time_point now = Clock::now();
  Folder folder;
  LogCapture capture;
  RepositorySet repositories{testing::standInReader, capture.log()};
  // hatch administers Sample; alice reads it; bob reads only elsewhere; reader reads, administers not.
  CallerAccess access{folder.write("access",
                                   "grant administer hatch KvtREP:Sample\n"
                                   "grant read-metadata alice KvtREP:Sample\n"
                                   "grant read-metadata reader KvtREP:Sample\n"
                                   "grant read-metadata bob KvtREP:Elsewhere\n")};
  OneTimeLogins logins{[this] { return now; }};
  // The query engine is left empty because these tests call only the issuing method.
  MetadataService service{&repositories, &access, {}, capture.log(), &logins};
  SessionUpdates updates;
  std::vector<std::string> pamAsked;
  // The password check refuses everybody and notes the name. An HQ_OK from login() can therefore
  // come only from a one-time login, and the notes show which attempts fell through to the
  // password.
  CallerAdmission admission{&access, &repositories,
                            [this](const std::string& user, std::string_view, std::string*) {
                              pamAsked.push_back(user);
                              return HQ_E_LOGIN_REFUSED;
                            },
                            [](uid_t) { return std::string("nobody"); }, capture.log(), &logins};
};

TEST_F(OneTimeTest, OnlyAnAdministratorOfTheRepositoryGetsALoginForOneOfItsReaders) {
  struct Case {
    const char* caller;
    std::u16string_view repository, user;
    Status status;
  } cases[] = {
      {"hatch", u"Sample", u"alice", HQ_OK},
      {"reader", u"Sample", u"alice", HQ_E_PERMISSION_DENIED},  // reads, administers not
      {"alice", u"Sample", u"alice", HQ_E_PERMISSION_DENIED},
      {"hatch", u"Sample", u"bob", HQ_E_PERMISSION_DENIED},     // bob reads no Sample
      {"hatch", u"Elsewhere", u"bob", HQ_E_PERMISSION_DENIED},  // hatch administers no Elsewhere
      {"hatch", u"Sample", u"", HQ_E_INVALID_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    wire::Reply reply = issue(c.caller, c.repository, c.user);
    EXPECT_EQ(reply.status, c.status);
    // A refused request carries no outputs, so check the status before indexing them.
    EXPECT_EQ(reply.outputs.size(), c.status == HQ_OK ? 2u : 0u);
  }
  // The cases share one store, and of the six only the first succeeds, so exactly one login is
  // left.
  EXPECT_EQ(logins.outstanding(), 1u);
  EXPECT_TRUE(capture.logged("WARN", "A one-time login for user bob in Sample asked by hatch is refused: "
                                      "the user may not read it"))
      << capture.text();
}

TEST_F(OneTimeTest, ALoginOpensOneSessionOfItsUserAndIsInNoLog) {
  wire::Reply reply = issue("hatch", u"Sample", u"alice");
  ASSERT_EQ(reply.status, HQ_OK);
  auto user = *std::get<std::optional<std::u16string>>(reply.outputs[0].data);
  auto password = *std::get<std::optional<std::u16string>>(reply.outputs[1].data);
  EXPECT_EQ(user, u"alice");
  EXPECT_EQ(password.size(), 48u);  // 192 random bits

  // A try under the wrong name must not use up the login, since alice's own try on the next line
  // still has to succeed.
  EXPECT_EQ(login(u"reader", password), HQ_E_LOGIN_REFUSED);  // another user's
  EXPECT_EQ(login(u"alice", password), HQ_OK);
  EXPECT_EQ(login(u"alice", password), HQ_E_LOGIN_REFUSED);  // used up
  // Two of the three tries reached the password check: reader's, and alice's second. Her
  // successful one was settled before it.
  EXPECT_EQ(pamAsked, (std::vector<std::string>{"reader", "alice"}));
  std::string log = capture.text();
  EXPECT_NE(log.find("Session of user alice from 127.0.0.1:4000 for repository Sample only (one-time login)"), std::string::npos)
      << log;
  std::string narrow(password.begin(), password.end());
  EXPECT_EQ(log.find(narrow), std::string::npos) << log;
}

// A session of a one-time login has its user's rights in the login's repository, none elsewhere.
TEST_F(OneTimeTest, ALoginsSessionReachesItsRepositoryOnly) {
  // A second file name keeps the fixture's own access file as it is.
  CallerAccess both{folder.write("both",
                                 "grant read-metadata carol KvtREP:A\n"
                                 "grant read-metadata carol KvtREP:B\n"
                                 "grant write-metadata carol KvtREP:B\n"
                                 "grant administer carol KvtREP:B\n")};
  std::string error;
  ASSERT_TRUE(both.load(&error)) << error;
  // The second argument confines the caller to that repository; without it all of the user's
  // grants count.
  const Caller user("carol"), once("carol", "A");
  // Refusals are stored already negated, so every row must be true. Carol may read, write and
  // administer B herself, so the refusals there come from the login's limit alone, while writing A
  // fails for lack of a grant.
  struct Case {
    const char* what;
    bool granted;
  } cases[] = {
      {"user reads A", both.mayRead(user, "A")},
      {"user reads B", both.mayRead(user, "B")},
      {"user writes B", both.mayWrite(user, "B")},
      {"login reads A", both.mayRead(once, "A")},
      {"login reads B", !both.mayRead(once, "B")},
      {"login writes B", !both.mayWrite(once, "B")},
      {"login administers B", !both.mayAdminister(once, "B")},
      {"login writes A", !both.mayWrite(once, "A")},  // the user may not either
      {"login reads something", both.mayReadAny(once, {"B", "A"})},
      {"login reads nothing served", !both.mayReadAny(once, {"B"})},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.granted) << c.what;

  wire::Reply reply = issue("hatch", u"Sample", u"alice");
  ASSERT_EQ(reply.status, HQ_OK);
  std::string password;
  // The reply holds UTF-16 but the store is asked in UTF-8, so the password is converted first.
  ASSERT_TRUE(rux::utf16ToUtf8(*std::get<std::optional<std::u16string>>(reply.outputs[1].data),
                               &password));
  std::string repository;
  EXPECT_TRUE(logins.redeem("alice", password, &repository));
  EXPECT_EQ(repository, "Sample");
}

TEST_F(OneTimeTest, ALoginExpiresAndTheOutstandingOnesAreBounded) {
  std::string first, second;
  ASSERT_EQ(logins.issue("alice", "Sample", &first), HQ_OK);
  now += OneTimeLogins::kLifetime - std::chrono::seconds(1);
  ASSERT_EQ(logins.issue("alice", "Sample", &second), HQ_OK);
  EXPECT_NE(first, second);
  // The first login is now exactly kLifetime old and the second one second old, so this checks
  // that a login is already expired at the end of its lifetime, not just after it.
  now += std::chrono::seconds(1);
  std::string repository;
  EXPECT_FALSE(logins.redeem("alice", first, &repository));  // expired
  EXPECT_TRUE(logins.redeem("alice", second, &repository));
  EXPECT_EQ(repository, "Sample");

  // The first login has expired and the second is spent, so neither may take a place: the full
  // kMaxOutstanding must fit. The set shows that no password repeats.
  std::set<std::string> made;
  for (size_t i = 0; i < OneTimeLogins::kMaxOutstanding; ++i) {
    std::string password;
    ASSERT_EQ(logins.issue("alice", "Sample", &password), HQ_OK);
    made.insert(password);
  }
  EXPECT_EQ(made.size(), OneTimeLogins::kMaxOutstanding);
  std::string refused;
  EXPECT_EQ(logins.issue("alice", "Sample", &refused), HQ_E_LOGIN_BUSY);
  now += OneTimeLogins::kLifetime;  // all expired: room again
  EXPECT_EQ(logins.issue("alice", "Sample", &refused), HQ_OK);
  // The expired logins no longer count, which leaves just the one made a line above.
  EXPECT_EQ(logins.outstanding(), 1u);
}

}  // namespace
}  // namespace hq::meta
