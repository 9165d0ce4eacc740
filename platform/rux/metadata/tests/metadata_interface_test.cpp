// The metadata interface of slot 29 against a scripted metadata server over socket pairs.
#include "platform/rux/metadata/metadata_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/rux/context_ops.h"
#include "platform/rux/runtime_memory.h"
#include "platform/rux/metadata/tests/scripted_metadata_server.h"

namespace hq::rux {
namespace {

using namespace std::chrono_literals;
using testing::MetadataServerHarness;
using testing::Script;

// A runtime string of a test text, freed with the test.
struct Text {
  // Sized in UTF-16 units, so a character outside the basic plane counts as two.
  explicit Text(std::u16string_view text) {
    makeString(static_cast<uint32_t>(text.size()), &string);
    std::copy(text.begin(), text.end(), string->text());
  }
  ~Text() { freeString(string); }
  RuxString* string = nullptr;
};

// Built from the length, not up to a terminator.
std::u16string textOf(const RuxString* string) { return {string->text(), string->units()}; }

// The client is declared after the harness and so destroyed before it, while the server it may be
// connected to still exists.
class MetadataInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.ctxOps = &ops;
    // Only settings are given here; the connection comes with the first query.
    client.configure(harness.connector(), u"Sample", 2000ms);
  }

  // One query with the texts the configuration load sends; the interface is released after.
  Status query(std::u16string_view options, RuxString** answer, int32_t* returnCode) {
    // Each query takes and releases an interface of its own, so the tests that count connections
    // show that the connection belongs to the client and not to an interface.
    RuxMetadataInterface* itf = nullptr;
    EXPECT_EQ(client.interfaceFor(&kRuxMetadataIid, &itf), HQ_OK);
    // These texts live until the function returns, past the call that reads them. The answer is
    // not among them: the caller has to free it.
    Text repository(u"Sample"), type(u"ServerComponent"), space(u"Zel"), text(options);
    Status status = itf->getMetadataObjects(&ctx, repository.string, type.string, answer, space.string,
                                            HQ_METADATA_QUERY_FLAGS, text.string, returnCode);
    itf->release(&ctx, 0);
    return status;
  }

  MetadataServerHarness harness;
  MetadataClient client;
  ContextOps ops;
  CallCtx ctx;
};

TEST(MetadataClientTest, AnswersNothingBeforeAServerIsNamed) {
  MetadataClient client;
  // The pointer 1 and the length 5 are markers: the checks below pass only if a refused call
  // resets its outputs.
  RuxMetadataInterface* itf = reinterpret_cast<RuxMetadataInterface*>(1);
  uint32_t length = 5;
  EXPECT_EQ(client.interfaceFor(&kRuxMetadataIid, &itf), HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(itf, nullptr);
  EXPECT_EQ(client.repository(&length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(client.objects(), nullptr);
}

// Each refused row breaks one rule of an accepted one. A unix: address takes neither login nor CA
// file; a rux: address needs both and a port other than 0. Both need a repository and a time-out
// above 0.
TEST(MetadataClientTest, SettingsAreCheckedBeforeAnythingIsKept) {
  const char16_t user[] = u"hatcher";
  const char16_t password[] = u"s3cret";
  const char16_t repository[] = u"Sample";
  struct Case {
    const char* address;
    const char* caFile;
    bool login;
    bool withRepository;
    uint32_t timeoutMs;
    Status expected;
  } cases[] = {
      {"unix:/run/meta.sock", nullptr, false, true, 30000, HQ_OK},
      {"rux://meta.example.org:7450", "/etc/ca.pem", true, true, 30000, HQ_OK},
      {"rux://[::1]:7450", "/etc/ca.pem", true, true, 30000, HQ_OK},
      {"unix:/run/meta.sock", nullptr, true, true, 30000, HQ_E_INVALID_ARG},  // no login locally
      {"unix:/run/meta.sock", "/etc/ca.pem", false, true, 30000, HQ_E_INVALID_ARG},
      {"rux://meta.example.org:7450", nullptr, true, true, 30000, HQ_E_INVALID_ARG},
      {"rux://meta.example.org:7450", "/etc/ca.pem", false, true, 30000, HQ_E_INVALID_ARG},
      {"rux://meta.example.org:0", "/etc/ca.pem", true, true, 30000, HQ_E_INVALID_ARG},
      {"rux://meta.example.org", "/etc/ca.pem", true, true, 30000, HQ_E_INVALID_ARG},
      {"tcp://meta.example.org:7450", nullptr, false, true, 30000, HQ_E_INVALID_ARG},
      {"unix:", nullptr, false, true, 30000, HQ_E_INVALID_ARG},
      {"unix:/run/meta.sock", nullptr, false, false, 30000, HQ_E_INVALID_ARG},
      {"unix:/run/meta.sock", nullptr, false, true, 0, HQ_E_INVALID_ARG},
      {nullptr, nullptr, false, true, 30000, HQ_E_INVALID_ARG},
  };
  for (const Case& c : cases) {
    // A new client for each row, so that objects() below cannot be left over from an earlier row
    // that was accepted.
    MetadataClient client;
    RuxMetadataSettings settings;
    settings.address = c.address;
    settings.caFile = c.caFile;
    if (c.login) {
      settings.user = user;
      // The lengths are those of the texts above without their terminators: 7 for the user, 6 for
      // the password and for the repository.
      settings.userLength = 7;
      settings.password = password;
      settings.passwordLength = 6;
    }
    if (c.withRepository) {
      settings.repository = repository;
      settings.repositoryLength = 6;
    }
    settings.timeoutMs = c.timeoutMs;
    SCOPED_TRACE(c.address ? c.address : "(none)");
    EXPECT_EQ(client.configure(settings), c.expected);
    // Refused settings must leave the client as if never configured, with no object service.
    EXPECT_EQ(client.objects() != nullptr, c.expected == HQ_OK);
  }
}

TEST_F(MetadataInterfaceTest, EitherIdentifierGivesEachCallerAUseOfItsOwn) {
  RuxMetadataInterface* first = nullptr;
  RuxMetadataInterface* second = nullptr;
  // Not null, to show that an unknown identifier clears the output.
  RuxMetadataInterface* other = reinterpret_cast<RuxMetadataInterface*>(1);
  const RuxUuid unknown = ruxUuidFromText("00000000-0000-0000-0000-000000000001");
  ASSERT_EQ(client.interfaceFor(&kRuxMetadataIid, &first), HQ_OK);
  ASSERT_EQ(client.interfaceFor(&kLbMetadataIid, &second), HQ_OK);
  EXPECT_EQ(client.interfaceFor(&unknown, &other), HQ_E_RUX_NO_INTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_NE(first, second);
  uint32_t count = 0;
  first->addRef(&ctx, &count);
  // One use from interfaceFor and one from addRef. Were the two identifiers served by one shared
  // object, the second caller's use would be counted here too.
  EXPECT_EQ(count, 2u);
  // Two releases, one for each use of `first`; `second` has its own single use to give back.
  first->release(&ctx, 0);
  first->release(&ctx, 0);
  second->release(&ctx, 0);
  uint32_t length = 0;
  const char16_t* repository = client.repository(&length);
  EXPECT_EQ(std::u16string(repository, length), u"Sample");
  EXPECT_EQ(harness.attempts(), 0) << "no connection before the first call";
}

TEST_F(MetadataInterfaceTest, AQueryCarriesItsTextsAsGivenAndHandsBackTheAnswer) {
  // The umlaut takes one UTF-16 unit and the emoji a surrogate pair, so the comparison below fails
  // if either is lost on the way through the wire. The missing space before "and" must arrive as
  // it is too.
  const std::u16string options =
      u"<XMLSelect search=\"*[@PublicType='Hatcher.Rux'and @Name='Z\u00fcrich \U0001F600']\"/><Templates/>";
  const std::u16string objects = u"<Objects><ServerComponent Id=\"A\" Name=\"Z\u00fcrich\"/></Objects>";
  harness.server().setScript({HQ_OK, objects, 0, false});
  RuxString* answer = nullptr;
  int32_t returnCode = -1;
  ASSERT_EQ(query(options, &answer, &returnCode), HQ_OK);
  EXPECT_EQ(returnCode, 0);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(textOf(answer), objects);
  // The answer is freed through the context's operations, as a caller of the runtime would do it.
  ops.freeString(&ctx, 1, answer);
  auto calls = harness.server().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, testing::kGetObjectsIndex);
  EXPECT_EQ(calls[0].texts, (std::vector<std::u16string>{u"Sample", u"ServerComponent", u"Zel", options}));
  // Written as a number and not as HQ_METADATA_QUERY_FLAGS, so that a change of the constant is
  // noticed here.
  EXPECT_EQ(calls[0].flags, 0x2984);
}

// An error count from the server is a completed call: HQ_OK with return code 3 and no answer. A
// failed method gives its own status, and a count of 0 without a text is a malformed answer.
TEST_F(MetadataInterfaceTest, RefusedQueriesAndFailedCallsAreToldApart) {
  struct Case {
    const char* what;
    Script script;
    Status status;
    int32_t returnCode;
  } cases[] = {
      {"error count", {HQ_OK, std::nullopt, 3, false}, HQ_OK, 3},
      {"method failed", {HQ_E_METADATA_NOT_FOUND, std::nullopt, 0, false}, HQ_E_METADATA_NOT_FOUND, 0},
      {"no answer text", {HQ_OK, std::nullopt, 0, false}, HQ_E_METADATA_ANSWER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness.server().setScript(c.script);
    // Both outputs start with values that no case expects, so each call must have set them.
    RuxString* answer = reinterpret_cast<RuxString*>(1);
    int32_t returnCode = -1;
    EXPECT_EQ(query(u"<XMLSelect/>", &answer, &returnCode), c.status);
    EXPECT_EQ(returnCode, c.returnCode);
    EXPECT_EQ(answer, nullptr);
  }
}

TEST_F(MetadataInterfaceTest, OneConnectionServesEveryCallerUntilItEndsThenANewOneIsMade) {
  RuxString* answer = nullptr;
  int32_t returnCode = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(query(u"<XMLSelect/>", &answer, &returnCode), HQ_OK);
    ops.freeString(&ctx, 1, answer);
  }
  // Three queries in sequence, one connection.
  EXPECT_EQ(harness.attempts(), 1);
  // The client is not told; the next query has to succeed all the same, on a second connection
  // made within that call.
  harness.endConnections();  // the metadata server stopped and started again
  ASSERT_EQ(query(u"<XMLSelect/>", &answer, &returnCode), HQ_OK);
  ops.freeString(&ctx, 1, answer);
  EXPECT_EQ(harness.attempts(), 2);
  // An ended connection does not end the client: the next query makes the third.
  client.disconnect();  // as at exit
  ASSERT_EQ(query(u"<XMLSelect/>", &answer, &returnCode), HQ_OK);
  ops.freeString(&ctx, 1, answer);
  EXPECT_EQ(harness.attempts(), 3);
}

TEST_F(MetadataInterfaceTest, AnUnreachableServerFailsTheCallAndIsTriedAgainNextTime) {
  harness.refuseConnections(true);
  RuxString* answer = nullptr;
  int32_t returnCode = 0;
  EXPECT_EQ(query(u"<XMLSelect/>", &answer, &returnCode), HQ_E_SOCKET);
  harness.refuseConnections(false);
  ASSERT_EQ(query(u"<XMLSelect/>", &answer, &returnCode), HQ_OK);
  ops.freeString(&ctx, 1, answer);
  // The refused attempt counts as well: one that failed and one that succeeded. The failure is not
  // remembered, so the second query needs no new configuration.
  EXPECT_EQ(harness.attempts(), 2);
}

TEST_F(MetadataInterfaceTest, ACallTheServerDoesNotAnswerInTimeFailsAndTheConnectionStays) {
  // Configured again before any query, so the short time-out holds for the connection made below.
  client.configure(harness.connector(), u"Sample", 100ms);
  // The last field makes the server hold its answer until release() is called, well past the 100
  // ms.
  harness.server().setScript({HQ_OK, u"<Objects/>", 0, true});
  RuxString* answer = nullptr;
  int32_t returnCode = 0;
  EXPECT_EQ(query(u"<XMLSelect/>", &answer, &returnCode), HQ_E_TIMEOUT);
  EXPECT_EQ(answer, nullptr);
  // The script is reset before the release, so that the next query is answered at once.
  harness.server().setScript({});
  harness.server().release();
  ASSERT_EQ(query(u"<XMLSelect/>", &answer, &returnCode), HQ_OK);
  ops.freeString(&ctx, 1, answer);
  // Still the first connection: a time-out ends the call, not the connection that others may be
  // using.
  EXPECT_EQ(harness.attempts(), 1);
}

TEST_F(MetadataInterfaceTest, CallersOnSeveralThreadsShareTheConnection) {
  std::vector<std::thread> callers;
  // Atomic because the four threads count into it together; the other variables of a query are
  // local to each round.
  std::atomic<int> answered{0};
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        RuxString* answer = nullptr;
        int32_t returnCode = 0;
        if (query(u"<XMLSelect/>", &answer, &returnCode) == HQ_OK && answer) ++answered;
        ops.freeString(&ctx, 1, answer);
      }
    });
  // Joined before the counts are read: 4 threads with 10 queries each make 40 answers.
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(answered.load(), 40);
  // The threads may all find no connection at the start, yet only one of them may make it.
  EXPECT_EQ(harness.attempts(), 1);
}

}  // namespace
}  // namespace hq::rux
