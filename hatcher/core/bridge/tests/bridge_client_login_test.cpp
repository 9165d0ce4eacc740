// Who a Bridge client is: a login name with a secret is logged on through the identity service
// over an encrypted connection only; a name without a secret stays a claim.
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/tests/scripted_listener.h"
#include "hatcher/launch/tests/launch_fixture.h"

namespace hq::testing {
namespace {

// A member of FakeIdentity rather than a heap object, so release counts the call and frees
// nothing.
class FakeCredential final : public SecurityCredential {
 public:
  void release() override { ++releases; }
  int releases = 0;
};

// Accepts one user with one password; records what it was asked.
class FakeIdentity final : public IdentityService {
 public:
  // Counts the call before judging it, so that a logon tried where none is allowed still shows in
  // logons. The password kind with exactly alice and s3cret puts the logon in force; anything else
  // takes it out of force and is refused.
  Status hqIdLogon(uint32_t kind, const LogonRecord* login, uint32_t, StatusSink*) override {
    ++logons;
    const bool right = kind == HQ_LOGON_PASSWORD &&
                       std::u16string(login->user, login->userLength) == u"alice" &&
                       std::u16string(login->password, login->passwordLength) == u"s3cret";
    inForce = right;
    return right ? HQ_OK : HQ_E_LOGIN_REFUSED;
  }
  // Gives the credential while a logon is in force and null afterwards, so the code under test has
  // to fetch it before hqIdRevert; the other order would leave a right secret without a
  // credential.
  Status hqIdCallerCred(SecurityCredential** out, StatusSink*) override {
    *out = inForce ? &credential : nullptr;
    return inForce ? HQ_OK : HQ_E_VALUE_NOT_FOUND;
  }
  void hqIdRevert() override {
    inForce = false;
    ++reverts;
  }
  Status hqIdCurrentName(char16_t*, uint32_t*, char16_t*, uint32_t*, uint32_t) override {
    return HQ_E_NOT_SUPPORTED;
  }
  FakeCredential credential;
  bool inForce = false;
  int logons = 0, reverts = 0;
};

class BridgeClientLoginTest : public LaunchFixture {
 protected:
  void SetUp() override {
    LaunchFixture::SetUp();
    state.security = &identity;
  }
  FakeIdentity identity;
};

TEST_F(BridgeClientLoginTest, SecretIsCheckedOverEncryptedConnectionsOnly) {
  struct Case {
    const char* what;
    const char16_t* user;
    const char16_t* secret;
    uint8_t encrypted;
    // With false, state.security is null: the login is refused with the same status as a wrong
    // secret, but logons stays 0.
    bool service;
    Status expected;
    bool identified;
    int logons;
  } const cases[] = {
      {"right secret over TLS", u"alice", u"s3cret", 1, true, HQ_OK, true, 1},
      {"secret over a clear connection", u"alice", u"s3cret", 0, true, HQ_E_BRIDGE_CLEAR_CREDENTIAL, false, 0},
      {"wrong secret", u"alice", u"guess", 1, true, HQ_E_LOGIN_REFUSED, false, 1},
      {"no identity service", u"alice", u"s3cret", 1, false, HQ_E_LOGIN_REFUSED, false, 0},
      {"name without a secret: a claim", u"mallory", nullptr, 0, true, HQ_OK, false, 0},
      {"name with an empty secret: a claim", u"mallory", u"", 1, true, HQ_OK, false, 0},
      {"neither", nullptr, nullptr, 0, true, HQ_OK, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logger.records.clear();
    identity.logons = 0;
    state.security = c.service ? &identity : nullptr;
    FakeConnection connection;
    connection.encrypted = c.encrypted;
    BridgeConversation conversation;
    conversation.connection = &connection;
    conversation.loginName = c.user;
    // Taking the length of a null string is undefined, so a case without a name gives 0; alice
    // gives 5.
    conversation.loginNameLength = c.user ? int32_t(std::char_traits<char16_t>::length(c.user)) : 0;
    conversation.secret = c.secret;
    EXPECT_EQ(shtcBridgeClientLogin(&state, &conversation), c.expected);
    EXPECT_EQ(identity.logons, c.logons);
    EXPECT_FALSE(identity.inForce);  // the logon never stays in force on the listener's thread
    if (c.identified) {
      // Compares addresses, not text: the identity is the conversation's own login name, not a
      // copy of it.
      EXPECT_EQ(conversation.identity, c.user);
      EXPECT_EQ(conversation.identityLength, 5);
      EXPECT_EQ(conversation.credential, &identity.credential);
    } else {
      EXPECT_EQ(conversation.identity, nullptr);
      EXPECT_EQ(conversation.credential, nullptr);
    }
    // A refusal is logged with who and from where, never with the secret.
    for (const LogRecord& record : logger.records)
      if (c.secret && c.secret[0]) {
        // Null and empty secrets are left out, because an empty string is found at position 0 of
        // every text.
        EXPECT_EQ(record.text.find(c.secret), std::u16string::npos);
      }
    // A warning with the client's address is expected exactly for the refusals; mallory's unproven
    // name is accepted and gives none.
    EXPECT_EQ(loggedText(u"192.0.2.7", LOG_WARN), c.expected != HQ_OK);
  }
}

}  // namespace
}  // namespace hq::testing
