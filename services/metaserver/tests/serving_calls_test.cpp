// Who may open a session with the metadata server and what each call answers: the admission
// table (class, login, access), the authorization of each read by repository, the answers and
// error counts of the query and the object read, and what reaches the log (query texts at TRACE,
// never an answer or a password).
#include <gtest/gtest.h>

#include "hq/rux_metadata_class.h"
#include "services/metaserver/serving/caller_admission.h"
#include "services/metaserver/serving/metadata_service.h"
#include "services/metaserver/tests/serving_fixture.h"

namespace hq::meta {
namespace {

using testing::Folder;
using testing::kQuery;
using testing::LogCapture;

// Calls MetadataService and CallerAdmission directly, with an engine made of two lambdas, and
// checks three things: the result, what reached the engine and what was logged. A service call
// reports on two levels. The return value of call tells whether the arguments fit the method, and
// reply.status tells what became of the request; a query's error count is a third value, among the
// outputs. This text is put into the engine's query answers so that the tests can look for it in
// the log.
constexpr char kSecret[] = "s3cret-in-the-answer";

class ServingTest : public ::testing::Test {
 protected:
  // The service already exists at this point and holds pointers to repositories and access, so
  // loading them in place is enough for it to see the contents.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(repositories.load({{"Sample", folder.write("sample.xml", "objects 4")}}, &error));
    ASSERT_TRUE(access.load(&error)) << error;
  }

  // The stand-in engine: answers what it was asked, so the test sees the texts as they arrived.
  QueryEngine engine() {
    return {[this](const Repository&, std::string_view type, std::string_view options) {
              QueryAnswer answer;
              // One particular text fails, with a count of 2, which differs from the 1 the service
              // answers when it refuses a query without the engine.
              answer.errorCount = options == "<broken" ? 2 : 0;
              answer.error = "broken";
              // Filled in even when the count is not 0, so that a test can see the service hold
              // back the xml of a failed query.
              answer.xml =
                  "<Objects type=\"" + std::string(type) + "\" secret=\"" + kSecret + "\"/>";
              // Recorded as a string of its own, because the view is only good during the call. An
              // empty list later proves that a request was stopped before the engine.
              asked.emplace_back(options);
              return answer;
            },
            [this](const Repository&, std::string_view type, std::string_view id) {
              QueryAnswer answer;
              // A1 is the one id this engine knows; any other gives an error count.
              answer.errorCount = id == "A1" ? 0 : 1;
              answer.xml = "<Objects><" + std::string(type) + " Id=\"A1\"/></Objects>";
              asked.emplace_back(id);
              return answer;
            }};
  }

  // Members are built in the order they are declared. repositories needs the log of capture,
  // access needs a file from folder, and service takes the addresses of both, so they have to come
  // before it.
  Folder folder;
  LogCapture capture;
  RepositorySet repositories{testing::standInReader, capture.log()};
  // alice reads Sample; bob only a repository this server does not serve; carol nothing.
  CallerAccess access{folder.write("access",
                                   "grant read-metadata alice KvtREP:Sample\n"
                                   "grant read-metadata bob KvtREP:Elsewhere\n"
                                   "admin carol\n")};
  std::vector<std::string> asked;
  SessionUpdates updates;
  MetadataService service{&repositories, &access, engine(), capture.log()};
};

// Gives an optional so that a missing string, std::nullopt, can be passed in the same place as a
// present one.
std::optional<std::u16string> text(std::u16string_view value) { return std::u16string(value); }

wire::CallValue in(std::optional<std::u16string> value) { return {RUX_ARG_STRING, value}; }

// The values stand in the order the method expects, and some tests change them by position: 0 is
// the repository, 4 the flags, and the last is the place for the error count. The two outputs
// carry a kind and no value; in the reply the answer comes first and the count second.
std::vector<wire::CallValue> queryArgs(std::u16string_view repository, std::u16string_view options,
                                       std::u16string_view type = u"ServerComponent") {
  return {in(text(repository)),
          in(text(type)),
          {RUX_ARG_STRING_OUT, {}},
          in(text(u"Zel")),
          {RUX_ARG_I32, int32_t(HQ_METADATA_QUERY_FLAGS)},
          in(text(options)),
          {RUX_ARG_I32_OUT, {}}};
}

// An object read has one output and no error count, which is why a missing object has to be
// reported through the status.
std::vector<wire::CallValue> readArgs(std::u16string_view repository, std::u16string_view id) {
  return {
      in(text(repository)), in(text(u"ServerComponent")), in(text(id)), {RUX_ARG_STRING_OUT, {}}};
}

// Method indexes begin at kRuxFirstMethodIndex, so a slot number must be added to it before it can
// be used in a call.
constexpr uint16_t kRead = kRuxFirstMethodIndex + kMetadataSlotGetObject;

TEST_F(ServingTest, AQueryIsAnsweredOnlyForAReaderOfItsRepository) {
  struct Case {
    const char* user;
    std::u16string_view repository;
    std::u16string_view options;
    Status status;       // the call's
    int32_t errorCount;  // when answered
  } cases[] = {
      {"alice", u"Sample", u"<XMLSelect search=\"*[@Id='A1']\"/><Templates/>", HQ_OK, 0},
      {"alice", u"Sample", u"<broken", HQ_OK, 2},  // the engine's count
      {"bob", u"Sample", u"<XMLSelect/>", HQ_E_PERMISSION_DENIED, 0},
      {"carol", u"Sample", u"<XMLSelect/>", HQ_E_PERMISSION_DENIED, 0},  // an admin reads nothing
      {"alice", u"sample", u"<XMLSelect/>", HQ_E_PERMISSION_DENIED, 0},  // names are exact
      {"bob", u"Elsewhere", u"<XMLSelect/>", HQ_OK, 1},                  // granted, not served
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user));
    wire::Reply reply;
    // The call itself succeeds for all rows, the refused ones included, because their arguments
    // fit the method. The refusal is in reply.status.
    ASSERT_EQ(service.call(c.user, &updates, kQuery, queryArgs(c.repository, c.options), &reply), HQ_OK);
    EXPECT_EQ(reply.status, c.status);
    // A refused reply has no outputs at all, so the checks below, which index them, must be
    // skipped.
    if (c.status != HQ_OK) {
      EXPECT_TRUE(reply.outputs.empty());
      continue;
    }
    ASSERT_EQ(reply.outputs.size(), 2u);
    EXPECT_EQ(reply.outputs[0].kind, RUX_ARG_STRING_OUT);
    EXPECT_EQ(std::get<int32_t>(reply.outputs[1].data), c.errorCount);
    const auto& answer = std::get<std::optional<std::u16string>>(reply.outputs[0].data);
    // With a nonzero count the answer is a null string, although the engine did supply xml for the
    // broken query.
    EXPECT_EQ(answer.has_value(), c.errorCount == 0);
    if (answer) {
      EXPECT_EQ(*answer, u"<Objects type=\"ServerComponent\" secret=\"s3cret-in-the-answer\"/>");
    }
  }
  // Two of the six calls reach the engine. The refused ones stop earlier, and so does bob's query
  // for Elsewhere: he may read it, but it is not served, so the service answers a count of 1 by
  // itself.
  EXPECT_EQ(asked, (std::vector<std::string>{"<XMLSelect search=\"*[@Id='A1']\"/><Templates/>",
                                             "<broken"}));
  std::string log = capture.text();
  EXPECT_TRUE(capture.logged("WARN", "User bob may not read repository Sample: Query refused")) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
}

TEST_F(ServingTest, EveryQueryTextIsLoggedAtTraceAsItCame) {
  std::u16string options =
      u"<XMLSelect search=\"*[@PublicType='Hatcher.Rux'and @Name='h\u00e9']\"/>";
  wire::Reply reply;
  // bob may not read Sample, yet his query must be in the log: the text is recorded whether or not
  // the request is then refused.
  ASSERT_EQ(service.call("bob", &updates, kQuery, queryArgs(u"Sample", options), &reply), HQ_OK);
  ASSERT_EQ(service.call("alice", &updates, kQuery, queryArgs(u"Sample", u"a\nb"), &reply), HQ_OK);
  std::string log = capture.text();
  EXPECT_NE(log.find("] Query from bob: repository=Sample type=ServerComponent "
                     "options=<XMLSelect search=\"*[@PublicType='Hatcher.Rux'and "
                     "@Name='h\xc3\xa9']\"/>\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("options=a?b\n"), std::string::npos) << log;  // one line per record

  // The same query with TRACE switched off. The second service shares the repositories and the
  // access list but has its own log, so the lines captured above cannot be mistaken for its own.
  LogCapture quiet(LogLevel::kDebug);
  MetadataService unlogged{&repositories, &access, engine(), quiet.log()};
  ASSERT_EQ(unlogged.call("alice", &updates, kQuery, queryArgs(u"Sample", options), &reply), HQ_OK);
  EXPECT_EQ(quiet.text().find("Query from"), std::string::npos) << quiet.text();
}

TEST_F(ServingTest, TextsThatAreNotUtf16OrMissingAreRefusedNotGuessed) {
  wire::Reply reply;
  // Half of a surrogate pair, which stands for no character and therefore has no UTF-8 form to
  // hand to the engine.
  std::u16string lone(1, char16_t(0xD800));
  ASSERT_EQ(service.call("alice", &updates, kQuery, queryArgs(u"Sample", lone), &reply), HQ_OK);
  EXPECT_EQ(reply.status, HQ_OK);
  // Unreadable options count as a failed query: the status is HQ_OK, the outputs are there and the
  // count is 1. A missing repository name, below, is refused through the status instead.
  EXPECT_EQ(std::get<int32_t>(reply.outputs[1].data), 1);

  auto args = queryArgs(u"Sample", u"x");
  args[0] = in(std::nullopt);
  // Emptied so that the status checked next cannot be one left from the call before.
  reply = {};
  ASSERT_EQ(service.call("alice", &updates, kQuery, args, &reply), HQ_OK);
  EXPECT_EQ(reply.status, HQ_E_INVALID_ARG);
  EXPECT_TRUE(asked.empty());
}

TEST_F(ServingTest, CallsNotAsDescribedAreRefused) {
  auto shortArgs = queryArgs(u"Sample", u"x");
  shortArgs.pop_back();
  auto wrongKind = queryArgs(u"Sample", u"x");
  // Position 4 is the flags, described as a 32-bit number. A 64-bit one is refused even though its
  // value, 0, would fit.
  wrongKind[4] = {RUX_ARG_I64, int64_t(0)};
  struct Case {
    uint16_t method;
    std::vector<wire::CallValue> args;
    Status status;
  } cases[] = {
      {kRuxFirstMethodIndex - 1, queryArgs(u"Sample", u"x"), HQ_E_RUX_NO_METHOD},
      {uint16_t(kRuxFirstMethodIndex + kMetadataServerMethods.size()), queryArgs(u"Sample", u"x"),
       HQ_E_RUX_NO_METHOD},
      {kQuery, shortArgs, HQ_E_RUX_VALUE_KIND},
      {kQuery, wrongKind, HQ_E_RUX_VALUE_KIND},
      {kRead, queryArgs(u"Sample", u"x"), HQ_E_RUX_VALUE_KIND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    wire::Reply reply;
    // Here the return value of call carries the error, unlike a permission refusal. The first two
    // rows lie just outside the methods: one below the first index and one past the last.
    EXPECT_EQ(service.call("alice", &updates, c.method, c.args, &reply), c.status);
  }
  // The calls come from alice, who may read Sample, so it is the description of the method that
  // keeps them from the engine.
  EXPECT_TRUE(asked.empty());
}

TEST_F(ServingTest, AnObjectReadAnswersTheObjectOrNotFound) {
  struct Case {
    const char* user;
    std::u16string_view repository;
    std::u16string_view id;
    Status status;
  } cases[] = {
      {"alice", u"Sample", u"A1", HQ_OK},
      {"alice", u"Sample", u"A2", HQ_E_METADATA_NOT_FOUND},
      {"bob", u"Elsewhere", u"A1", HQ_E_METADATA_NOT_FOUND},
      {"bob", u"Sample", u"A1", HQ_E_PERMISSION_DENIED},
  };
  for (const Case& c : cases) {
    wire::Reply reply;
    // A missing object and a repository that is granted but not served get the same status,
    // HQ_E_METADATA_NOT_FOUND. Without the grant the answer is a permission error, even for an id
    // that exists.
    ASSERT_EQ(service.call(c.user, &updates, kRead, readArgs(c.repository, c.id), &reply), HQ_OK);
    EXPECT_EQ(reply.status, c.status) << c.user;
    ASSERT_EQ(reply.outputs.size(), c.status == HQ_OK ? 1u : 0u);
    if (c.status == HQ_OK) {
      EXPECT_EQ(std::get<std::optional<std::u16string>>(reply.outputs[0].data),
                std::u16string(u"<Objects><ServerComponent Id=\"A1\"/></Objects>"));
    }
  }
  // The request for A2 is logged although nothing was found, so the log tells what was asked for
  // and not just what was answered.
  EXPECT_NE(capture.text().find("] Object read from alice: repository=Sample "
                                "type=ServerComponent id=A2\n"),
            std::string::npos)
      << capture.text();
}

// Asking for either interface gives the same object back, not a second one. A class id is no
// interface, so it gives null.
TEST_F(ServingTest, OneObjectAnswersBothMetadataInterfaces) {
  auto object = std::make_shared<MetadataObject>(&service, "alice");
  EXPECT_EQ(object->query(kRuxMetadataIid), object);
  EXPECT_EQ(object->query(kLbMetadataIid), object);
  EXPECT_EQ(object->query(kMetadataServerClsid), nullptr);
}

// The admission of a session: who the caller is, and whether it may read anything served.
TEST_F(ServingTest, ASessionIsOpenedForAReaderOfARepositoryServed) {
  std::vector<std::string> passwordsSeen;
  // The login check accepts one password for any user and notes each one it is given. The other
  // function names uid 1001 alice and turns any other uid into u and its number, so 1002 becomes
  // u1002, a user without a grant.
  CallerAdmission admission(
      &access, &repositories,
      [&](const std::string& user, std::string_view password, std::string* why) {
        passwordsSeen.emplace_back(password);
        if (password == "right") return HQ_OK;
        *why = "authentication failure for " + user;
        return HQ_E_LOGIN_REFUSED;
      },
      [](uid_t uid) { return uid == 1001 ? std::string("alice") : "u" + std::to_string(uid); },
      capture.log());
  struct Case {
    const char* name;
    RuxUuid clsid;
    uint32_t method;
    // Empty when the transport told no user. A session that relies on the transport's identity is
    // then refused, while one with a password does not need it.
    std::optional<uid_t> uid;
    std::u16string user, password;
    Status status;
    std::string caller;
  } cases[] = {
      {"local reader", kMetadataServerClsid, wire::kHelloTransportIdentity, 1001, u"", u"", HQ_OK,
       "alice"},
      {"local stranger", kMetadataServerClsid, wire::kHelloTransportIdentity, 1002, u"", u"",
       HQ_E_PERMISSION_DENIED, ""},
      {"no user told", kMetadataServerClsid, wire::kHelloTransportIdentity, std::nullopt, u"", u"",
       HQ_E_NOT_SUPPORTED, ""},
      {"another class", kRuxMetadataIid, wire::kHelloTransportIdentity, 1001, u"", u"",
       HQ_E_RUX_CLASS_NOT_REGISTERED, ""},
      {"password reader", kMetadataServerClsid, wire::kHelloPassword, std::nullopt, u"alice",
       u"right", HQ_OK, "alice"},
      {"wrong password", kMetadataServerClsid, wire::kHelloPassword, std::nullopt, u"alice",
       u"wrong-pw-7", HQ_E_LOGIN_REFUSED, ""},
      {"reader of nothing served", kMetadataServerClsid, wire::kHelloPassword, std::nullopt, u"bob",
       u"right", HQ_E_PERMISSION_DENIED, ""},
      {"user not text", kMetadataServerClsid, wire::kHelloPassword, std::nullopt,
       std::u16string(1, char16_t(0xDC00)), u"right", HQ_E_INVALID_ARG, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire::Hello hello;
    hello.clsid = c.clsid;
    hello.method = c.method;
    hello.user = c.user;
    hello.password = c.password;
    transport::PeerIdentity peer;
    // The peer carries the same method as the hello, so no row fails for a disagreement between
    // the two.
    peer.method = c.method;
    peer.uid = c.uid;
    Caller caller;
    EXPECT_EQ(admission.admit(hello, peer, "local socket (uid 1)", &caller), c.status);
    if (c.status == HQ_OK) {
      EXPECT_EQ(caller.user, c.caller);
    }
  }
  // Three rows get as far as the login check: alice's two passwords and bob's. The rows that use
  // the transport's identity have no password to check, and the row whose user is not valid text
  // is refused before its password is looked at.
  EXPECT_EQ(passwordsSeen, (std::vector<std::string>{"right", "wrong-pw-7", "right"}));
  std::string log = capture.text();
  EXPECT_NE(log.find("] The login of user alice from local socket (uid 1) was refused: "
                     "authentication failure for alice"),
            std::string::npos)
      << log;
  // The name in the message is the one made from uid 1002, so a local caller is logged by name as
  // well.
  EXPECT_NE(log.find("] User u1002 from local socket (uid 1) may read no repository served"),
            std::string::npos)
      << log;
  // The refused login is in the log with its user and reason, but the password that was tried must
  // not be.
  EXPECT_EQ(log.find("wrong-pw-7"), std::string::npos) << log;
}

}  // namespace
}  // namespace hq::meta
