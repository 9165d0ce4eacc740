// The credentials text: the process's own login read only from a file no one else can read, its
// values encoded so that none can split the text, and the metadata server's lookup where one is
// offered.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/algsupport/tests/fake_load_balance.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "runtime/testsupport/temp_file.h"

namespace hq::testing {
namespace {

class CredentialTest : public LbModelTest {
 protected:
  // With trusted peers and no parent peer the credentials come from the own-login file; a test
  // that wants another source changes one of the two.
  void SetUp() override {
    LbModelTest::SetUp();
    processor.trustedPeers = 1;
  }
  // The environment belongs to the whole test process, so a path left set would reach the tests
  // that expect none.
  void TearDown() override {
    unsetenv("HQ_OWN_LOGIN_FILE");
    LbModelTest::TearDown();
  }
  // The text built from the own-login file, or the status.
  Status build(std::u16string* out) {
    char16_t* text = nullptr;
    uint32_t length = 0;
    Status status = lbalgBuildCredentials(&processor, ctx, nullptr, 0, &text, &length);
    if (status == HQ_OK) {
      *out = std::u16string(text, length);
      EXPECT_EQ(text[length], u'\0');
    }
    // Also called after a failure, when the text is null and nothing is done. Otherwise the length
    // must be the one returned, as it decides how much is wiped before the free.
    lbalgFreeCredentials(&processor, text, length);
    return status;
  }
};

struct FileRow {
  std::string content;
  mode_t mode;
  Status status;
  std::u16string text;
};

TEST_F(CredentialTest, TheOwnLoginComesOnlyFromAFileOnlyItsOwnerCanRead) {
  // A mode passes when it gives group and others nothing: 0600 and 0400 do, while 0640 and 0604
  // each leave one bit of 077 and are refused before the file is read. In the third row the
  // password holds " pass="; its space and '=' are encoded, so it cannot start a second password.
  // Without a domain line no '@' is added, and a byte above 0x7F, as in the last row, makes the
  // whole login invalid.
  const FileRow rows[] = {
      {"user=svc\ndomain=corp\npassword=secret\n", 0600, HQ_OK, u"user=svc@corp pass=secret"},
      {"user=svc\r\npassword=a b=c,d%e\r\n", 0600, HQ_OK, u"user=svc pass=a%20b%3Dc%2Cd%25e"},
      {"user=svc\npassword=x pass=y\n", 0400, HQ_OK, u"user=svc pass=x%20pass%3Dy"},
      {"user=svc\npassword=secret\n", 0640, HQ_E_PERMISSION_DENIED, {}},
      {"user=svc\npassword=secret\n", 0604, HQ_E_PERMISSION_DENIED, {}},
      {"domain=corp\npassword=secret\n", 0600, HQ_E_INVALID_ARG, {}},
      {"user=sv\xc3\xa9\npassword=secret\n", 0600, HQ_E_INVALID_ARG, {}},
  };
  for (const FileRow& row : rows) {
    SCOPED_TRACE(row.content);
    TempFile file(row.content);
    ASSERT_EQ(chmod(file.path().c_str(), row.mode), 0);
    setenv("HQ_OWN_LOGIN_FILE", file.path().c_str(), 1);
    size_t before = pool.live();
    std::u16string text;
    EXPECT_EQ(build(&text), row.status);
    EXPECT_EQ(text, row.text);
    EXPECT_EQ(pool.live(), before);
  }
}

// A variable that is not set and a path that cannot be opened give the same status, so a caller
// sees both as having no own login.
TEST_F(CredentialTest, WithoutAnOwnLoginFileThereAreNoCredentials) {
  std::u16string text;
  EXPECT_EQ(build(&text), HQ_E_NOT_SUPPORTED);
  setenv("HQ_OWN_LOGIN_FILE", "/nonexistent/hq-login", 1);
  EXPECT_EQ(build(&text), HQ_E_NOT_SUPPORTED);
}

TEST_F(CredentialTest, AMetadataServerWithoutACredentialLookupFailsTheCall) {
  // Without trusted peers the login is looked up at this process's own metadata interface, and the
  // own-login file is not tried when that fails.
  processor.trustedPeers = 0;
  char16_t* text = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(lbalgBuildCredentials(&processor, ctx, u"svc", 3, &text, &length), HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(text, nullptr);
  // The failure is also recorded on the call context, and just once.
  EXPECT_EQ(contexts.failedCalls, std::vector<Status>{HQ_E_NOT_SUPPORTED});
}

// The metadata interface a parent relays: the user and password it keeps for "svc".
class ParentMetadata final : public RuxMetadataInterface {
 public:
  // Uses are only counted, not acted on: the test owns the object and checks that the count is
  // back at 0 after each call.
  Status addRef(CallCtx*, uint32_t*) override {
    ++uses;
    return HQ_OK;
  }
  Status release(CallCtx*, uint32_t) override {
    --uses;
    return HQ_OK;
  }
  Status getMetadataObjects(CallCtx*, const RuxString*, const RuxString*, RuxString**, const RuxString*, uint32_t,
                            const RuxString*, int32_t*) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status lookupCredential(CallCtx* ctx, const RuxString* login, RuxString** user, RuxString** password) override {
    // Noted before the answer is chosen, so the login asked for can be checked for a refused
    // lookup too.
    asked = std::u16string(login->text(), login->units());
    if (answer != HQ_OK) return answer;
    // Both strings are new ones that pass to the caller, which wipes the password's and frees
    // both. The space in "p w" shows that values from a metadata server are encoded as well.
    for (auto [text, out] : {std::pair{std::u16string_view(u"svc@corp"), user}, {u"p w", password}}) {
      EXPECT_EQ(ctx->ctxOps->newString(ctx, 1, uint32_t(text.size()), out), HQ_OK);
      text.copy((*out)->text(), text.size());
    }
    return HQ_OK;
  }
  int uses = 0;
  std::u16string asked;
  Status answer = HQ_OK;
};

// A child whose peers trust each other asks the login of its parent's metadata server through the
// parent; a parent that offers no relay, or none at all, fails the call.
TEST_F(CredentialTest, AChildAsksItsParentsMetadataServerThroughTheParent) {
  LbCluster* cluster = model().cluster(u"A5LS0001", model().logicalServer(u"A5LS0001", u"Sales"));
  LbMachine* machine = model().machine(u"h2");
  LbPeer* parent = model().peer(cluster, machine, model().host(u"HT2", u"Hatcher 2", machine, 8562));
  FakeLoadBalance remote(kLbLoadBalanceV2), relay(kLbMetadataIid);
  ParentMetadata metadata;
  contexts.relayed = &metadata;
  cluster->parentPeer = parent;
  // "lookup" is what the metadata server answers and "status" what the builder returns. The last
  // two cases never reach the lookup and differ in where they stop: a parent without a relay fails
  // the query with its own status, while one without a remote interface is not queried at all and
  // gives LB_E_NO_INTERFACE.
  struct Case {
    const char* what;
    RuxInterface* remote;
    FakeLoadBalance* relay;
    Status lookup;
    Status status;
    std::u16string text;
  } const cases[] = {
      {"relayed", &remote, &relay, HQ_OK, HQ_OK, u"user=svc@corp pass=p%20w"},
      {"the parent knows no such login", &remote, &relay, HQ_E_METADATA_NOT_FOUND, HQ_E_METADATA_NOT_FOUND, {}},
      {"no relay offered", &remote, nullptr, HQ_OK, HQ_E_RUX_NO_INTERFACE, {}},
      {"parent not joined", nullptr, nullptr, HQ_OK, LB_E_NO_INTERFACE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    parent->remote = c.remote;
    remote.other = c.relay;
    remote.queried.clear();
    relay.releases = 0;
    metadata.answer = c.lookup;
    contexts.failedCalls.clear();
    contexts.relays.clear();
    char16_t* text = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(lbalgBuildCredentials(&processor, ctx, u"svc", 3, &text, &length), c.status);
    EXPECT_EQ(text ? std::u16string(text, length) : std::u16string(), c.text);
    lbalgFreeCredentials(&processor, text, length);
    if (c.remote) EXPECT_EQ(remote.queried, std::vector<RuxUuid>{kLbMetadataIid});
    EXPECT_EQ(contexts.relays, c.relay ? std::vector<RuxInterface*>{&relay} : std::vector<RuxInterface*>{});
    // The relay is released once even when the lookup fails, because it is let go as soon as the
    // metadata interface has been obtained from it.
    EXPECT_EQ(relay.releases, c.relay ? 1 : 0);
    EXPECT_EQ(metadata.uses, 0);
    if (c.relay) EXPECT_EQ(metadata.asked, u"svc");
    // Each failure is recorded once. The lookup reports its own, and the code around it reports
    // only what went wrong before the lookup.
    EXPECT_EQ(contexts.failedCalls, c.status == HQ_OK ? std::vector<Status>{} : std::vector<Status>{c.status});
  }
  // This hatcher as the parent asks nobody: its own login serves (none here).
  parent->isLocal = 1;
  // Cleared so that a query made from here on would show: a local parent must not be asked,
  // although its remote pointer may still be set.
  remote.queried.clear();
  std::u16string text;
  EXPECT_EQ(build(&text), HQ_E_NOT_SUPPORTED);
  EXPECT_TRUE(remote.queried.empty());
  cluster->parentPeer = nullptr;
  // The fakes are locals of this test, while the peer and the contexts outlive it until TearDown,
  // so the pointers to them are cleared.
  parent->remote = nullptr;
  contexts.relayed = nullptr;
}

}  // namespace
}  // namespace hq::testing
