// Who a server runs as: a hatcher that is not root starts servers only under its own user, and a
// root hatcher starts none as root unless the host allows it.
#include <gtest/gtest.h>

#include "platform/extensions/hqels/launch_identity.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq {
namespace {

// A credential for a made-up account, so the choice can be tested without such users on the
// machine. The identity is a member, hence launchIdentity returns the same pointer each time and
// the tests can compare addresses. The objects live on the stack, so release has nothing to free.
class Account final : public SecurityCredential {
 public:
  // The uid serves as the group id too, and there are no further groups.
  Account(uid_t uid, const char* name) : identity_{uid, uid, nullptr, 0, name, "/home", "/bin/sh"} {}
  void release() override {}
  const LaunchIdentity* launchIdentity() const override { return &identity_; }

 private:
  LaunchIdentity identity_;
};

TEST(LaunchAccount, WhoRunsAndWhoIsRefused) {
  Account root(0, "root"), alice(1000, "alice"), bob(1001, "bob");
  const LaunchIdentity rootSelf{0, 0, nullptr, 0, "root", "/root", "/bin/sh"};
  const LaunchIdentity aliceSelf{1000, 1000, nullptr, 0, "alice", "/home/alice", "/bin/sh"};
  // kKeep is success with switchTo null, kSwitch is success with switchTo set to the credential's
  // identity. The two refusals share one status and differ in the message posted.
  enum Outcome { kKeep, kSwitch, kRefusedOther, kRefusedRoot };
  // The allowance for root concerns a hatcher that is root: alice with a root credential is
  // refused though allowRoot is true. A root credential under an allowed root hatcher counts as a
  // switch even though the uid stays 0, whereas no credential at all keeps the identity.
  const struct {
    const char* name;
    const LaunchIdentity* self;
    SecurityCredential* credential;
    bool allowRoot;
    Outcome outcome;
  } kCases[] = {
      {"not root, its own identity", &aliceSelf, nullptr, false, kKeep},
      {"not root, a credential of its own user", &aliceSelf, &alice, false, kKeep},
      {"not root, another user", &aliceSelf, &bob, false, kRefusedOther},
      {"not root, root", &aliceSelf, &root, true, kRefusedOther},
      {"root, another user", &rootSelf, &bob, false, kSwitch},
      {"root, its own identity", &rootSelf, nullptr, false, kRefusedRoot},
      {"root, a root credential", &rootSelf, &root, false, kRefusedRoot},
      {"root, its own identity, allowed", &rootSelf, nullptr, true, kKeep},
      {"root, a root credential, allowed", &rootSelf, &root, true, kSwitch},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    ProcessStartRequest request{};
    request.credential = row.credential;
    testing::RecordingSink sink;
    LaunchAccount choice;
    Status status = chooseLaunchAccount(request, *row.self, row.allowRoot, &sink, &choice);
    // The account expected on success is the credential's identity if there is one, else the
    // hatcher's. For alice with her own credential this is the credential's object, although
    // nothing is switched.
    const LaunchIdentity* wanted = row.credential ? row.credential->launchIdentity() : row.self;
    switch (row.outcome) {
      case kKeep:
      case kSwitch:
        EXPECT_EQ(status, HQ_OK);
        // Compares addresses, so an equal copy of the identity would not do.
        EXPECT_EQ(choice.switchTo, row.outcome == kSwitch ? wanted : nullptr);
        EXPECT_EQ(choice.account, wanted);
        EXPECT_TRUE(sink.posts.empty());
        break;
      case kRefusedOther:
      case kRefusedRoot:
        EXPECT_EQ(status, SHTC_E_USER_REFUSED);
        // Must end the test when it fails, because the next check reads the first post.
        ASSERT_EQ(sink.posts.size(), 1u);
        EXPECT_EQ(sink.posts[0].msgId, row.outcome == kRefusedRoot ? HQ_E_LAUNCH_ROOT : HQ_E_LAUNCH_OTHER_USER);
        break;
    }
  }
}

// A fixed login without a credential: a root hatcher looks the account up by name (here in the
// machine's own account database, which has root and nobody), any other keeps its own user.
TEST(LaunchAccount, AFixedLoginRunsAsItsAccountUnderRoot) {
  const LaunchIdentity rootSelf{0, 0, nullptr, 0, "root", "/root", "/bin/sh"};
  const LaunchIdentity aliceSelf{1000, 1000, nullptr, 0, "alice", "/home/alice", "/bin/sh"};
  // The credential stays null in these rows, so the login name alone decides. The last row shows
  // that a hatcher that is not root does not fail on an unknown name: it goes on as alice.
  const struct {
    const char* name;
    const LaunchIdentity* self;
    const char16_t* login;
    Status status;
    uint32_t posted;            // the message posted, 0: none
    const char* runsAs;         // the account's name, null: the hatcher's own
    bool switches;
  } kCases[] = {
      {"root, an account", &rootSelf, u"nobody", HQ_OK, 0, "nobody", true},
      {"root, no such account", &rootSelf, u"hq-no-such-account", SHTC_E_USER_REFUSED,
       HQ_E_LAUNCH_NO_ACCOUNT, nullptr, false},
      {"root, the root account", &rootSelf, u"root", SHTC_E_USER_REFUSED, HQ_E_LAUNCH_ROOT, nullptr, false},
      {"not root, an account", &aliceSelf, u"nobody", HQ_OK, 0, "alice", false},
      {"not root, no such account", &aliceSelf, u"hq-no-such-account", HQ_OK, 0, "alice", false},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    ProcessStartRequest request{};
    request.accountName = row.login;
    testing::RecordingSink sink;
    LaunchAccount choice;
    // Root is not allowed in any row, which is why the login "root" is refused although the
    // account exists.
    ASSERT_EQ(chooseLaunchAccount(request, *row.self, false, &sink, &choice), row.status);
    if (row.posted) {
      ASSERT_EQ(sink.posts.size(), 1u);
      EXPECT_EQ(sink.posts[0].msgId, row.posted);
      // The message has to carry the login that was not found, so that a reader of the log knows
      // which name to correct.
      if (row.posted == HQ_E_LAUNCH_NO_ACCOUNT)
        EXPECT_NE(sink.posts[0].text.find(u"hq-no-such-account"), std::u16string::npos);
      // A refused launch has no account to look at, so the checks of the choice are for the
      // successful rows.
      continue;
    }
    EXPECT_TRUE(sink.posts.empty());
    EXPECT_EQ(choice.switchTo != nullptr, row.switches);
    // Ends the test on null, since the name is read through this pointer next.
    ASSERT_NE(choice.account, nullptr);
    EXPECT_STREQ(choice.account->userName, row.runsAs);
    // An account found by name comes with its groups; with a count of 0 the server would lack the
    // memberships of its user.
    if (row.switches) EXPECT_NE(choice.account->groupCount, 0u);
  }
}

// The full text is compared, because it has to name both sides: the uid the hatcher runs as, and
// the user and uid the credential asked for. The uids 1000 and 1001 differ so that a mix-up would
// show.
TEST(LaunchAccount, TheRefusalOfAnotherUserSaysWhy) {
  Account bob(1001, "bob");
  const LaunchIdentity self{1000, 1000, nullptr, 0, "alice", "/home/alice", "/bin/sh"};
  ProcessStartRequest request{};
  request.credential = &bob;
  testing::RecordingSink sink;
  LaunchAccount choice;
  ASSERT_EQ(chooseLaunchAccount(request, self, false, &sink, &choice), SHTC_E_USER_REFUSED);
  ASSERT_EQ(sink.posts.size(), 1u);
  EXPECT_EQ(sink.posts[0].text,
            u"srvhatch runs as uid 1000, not as root, and cannot start a server as user bob (uid 1001); "
            u"only servers under its own user run.");
}

}  // namespace
}  // namespace hq
