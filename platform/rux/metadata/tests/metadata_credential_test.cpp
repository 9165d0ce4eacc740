// The credential lookup of the metadata interface (the Login object of a name, by a query of the
// session's repository) and its one-time login of a user, against a scripted metadata server.
#include <gtest/gtest.h>

#include "platform/rux/context_ops.h"
#include "platform/rux/metadata/metadata_client.h"
#include "platform/rux/metadata/tests/scripted_metadata_server.h"
#include "platform/rux/runtime_memory.h"

namespace hq::rux {
namespace {

using namespace std::chrono_literals;
using testing::MetadataServerHarness;
using testing::Script;

class MetadataCredentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.ctxOps = &ops;
    client.configure(harness.connector(), u"Sample", 2000ms);
  }

  // A method of the metadata interface that makes two texts of one (lookupCredential,
  // oneTimeCredential), called with `name`: its status, and the texts when it made them.
  using TwoTexts = Status (RuxMetadataInterface::*)(CallCtx*, const RuxString*, RuxString**, RuxString**);
  Status ask(TwoTexts method, std::u16string_view name, std::u16string* user, std::u16string* password) {
    RuxMetadataInterface* itf = nullptr;
    EXPECT_EQ(client.interfaceFor(&kLbMetadataIid, &itf), HQ_OK);
    RuxString* asked = nullptr;
    makeString(static_cast<uint32_t>(name.size()), &asked);
    std::copy(name.begin(), name.end(), asked->text());
    RuxString* userText = nullptr;
    RuxString* passwordText = nullptr;
    Status status = (itf->*method)(&ctx, asked, &userText, &passwordText);
    if (userText) *user = std::u16string(userText->text(), userText->units());
    if (passwordText) *password = std::u16string(passwordText->text(), passwordText->units());
    EXPECT_EQ(status == HQ_OK, userText && passwordText);
    freeString(userText);
    freeString(passwordText);
    freeString(asked);
    itf->release(&ctx, 0);
    return status;
  }
  Status lookUp(std::u16string_view name, std::u16string* user, std::u16string* password) {
    return ask(&RuxMetadataInterface::lookupCredential, name, user, password);
  }

  MetadataServerHarness harness;
  MetadataClient client;
  ContextOps ops;
  CallCtx ctx;
};

// The Login whose Name is the text gives its UserID and Password; the query names the session's
// repository, the Login type and the name in its search.
TEST_F(MetadataCredentialTest, TheLoginOfTheNameGivesUserAndPassword) {
  harness.server().setScript(
      {HQ_OK,
       u"<Objects><Login Id=\"L1\" Name=\"hqpeer\" UserID=\"hq peer\" Password=\"p&amp;w\"/></Objects>",
       0, false});
  std::u16string user, password;
  ASSERT_EQ(lookUp(u"hqpeer", &user, &password), HQ_OK);
  EXPECT_EQ(user, u"hq peer");
  EXPECT_EQ(password, u"p&w");
  auto calls = harness.server().calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_GE(calls[0].texts.size(), 3u);
  EXPECT_EQ(calls[0].texts[0], u"Sample");
  EXPECT_EQ(calls[0].texts[1], u"Login");
  EXPECT_NE(calls[0].texts.back().find(u"@Name='hqpeer'"), std::u16string::npos);
}

// Nothing of that name, another object, a refused query, a name a search cannot quote.
TEST_F(MetadataCredentialTest, MissingAndUnusableNamesFail) {
  struct Case {
    std::u16string name;
    Script script;
    Status expected;
  };
  const Case cases[] = {
      {u"hqpeer", {HQ_OK, u"<Objects/>", 0, false}, HQ_E_METADATA_NOT_FOUND},
      {u"hqpeer", {HQ_OK, std::nullopt, 1, false}, HQ_E_METADATA_NOT_FOUND},
      {u"hqpeer", {HQ_OK, u"<Objects><Login Id=\"L1\" Name=\"other\" UserID=\"u\"/></Objects>", 0, false},
       HQ_E_METADATA_NOT_FOUND},
      {u"hqpeer", {HQ_OK, u"<Objects><Login", 0, false}, HQ_E_METADATA_ANSWER},
      {u"it's", {}, HQ_E_INVALID_ARG},
      {u"", {}, HQ_E_INVALID_ARG},
  };
  for (const Case& c : cases) {
    harness.server().setScript(c.script);
    std::u16string user, password;
    EXPECT_EQ(lookUp(c.name, &user, &password), c.expected)
        << std::string(c.name.begin(), c.name.end());
  }
}

// The one-time login is asked of the session's repository for the user; the server's answer, or
// its refusal, is what the caller gets.
TEST_F(MetadataCredentialTest, AOneTimeLoginIsAskedForTheUserOfTheSessionsRepository) {
  struct Case {
    Script script;
    std::optional<std::u16string> password;
    Status expected;
  } cases[] = {
      {{HQ_OK, u"alice", 0, false}, u"9f3c", HQ_OK},
      {{HQ_E_PERMISSION_DENIED, std::nullopt, 0, false}, std::nullopt, HQ_E_PERMISSION_DENIED},
      {{HQ_OK, u"alice", 0, false}, std::nullopt, HQ_E_METADATA_ANSWER},  // no password
  };
  for (const Case& c : cases) {
    harness.server().setScript(c.script);
    harness.server().setPassword(c.password);
    std::u16string user, password;
    EXPECT_EQ(ask(&RuxMetadataInterface::oneTimeCredential, u"alice", &user, &password), c.expected);
    if (c.expected == HQ_OK) {
      EXPECT_EQ(user, u"alice");
      EXPECT_EQ(password, u"9f3c");
    }
  }
  auto calls = harness.server().calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].method, testing::kIssueLoginIndex);
  EXPECT_EQ(calls[0].texts, (std::vector<std::u16string>{u"Sample", u"alice"}));
}

}  // namespace
}  // namespace hq::rux
