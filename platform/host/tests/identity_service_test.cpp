// The identity service against a private PAM configuration: a logon puts the user's account in
// force for the calling thread only, as a credential with the account's uid, gid and groups; the
// process's own identity never changes; refusals say why and never show the password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/host/identity_service.h"
#include "platform/host/tests/private_pam.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq {
namespace {

// Members are built in order: the private PAM files first, then the kernel whose options name
// them, then the service on that kernel. Destruction runs backwards, so the service goes before
// the kernel and the files.
class IdentityServiceTest : public ::testing::Test {
 protected:
  // The second user can pass PAM's password check and still be refused, because the machine has no
  // account of that name.
  IdentityServiceTest()
      : pam_({{"nobody", "night owl"}, {"no-such-account-here", "ghost"}}), kernel_(kernelFor(pam_)) {}

  static KernelHandle kernelFor(const testing::PrivatePam& pam) {
    KernelConfig config;
    config.options = pam.kernelOptions();
    return createHostKernel(config);
  }

  // The record only points into both strings, which outlive the call; lengths are in UTF-16 units
  // without a terminator.
  Status logon(const std::u16string& user, const std::u16string& password) {
    LogonRecord record{user.data(), uint32_t(user.size()), password.data(), uint32_t(password.size())};
    return service_.hqIdLogon(HQ_LOGON_PASSWORD, &record, 0, &sink_);
  }

  testing::PrivatePam pam_;
  KernelHandle kernel_;
  SystemIdentityService service_{kernel_.get()};
  testing::RecordingSink sink_;
};

TEST_F(IdentityServiceTest, LogonPutsTheAccountInForceForTheCallingThreadOnly) {
  const uid_t ownUid = geteuid();
  ASSERT_EQ(logon(u"nobody", u"night owl"), HQ_OK);
  EXPECT_EQ(geteuid(), ownUid);

  SecurityCredential* credential = nullptr;
  ASSERT_EQ(service_.hqIdCallerCred(&credential, &sink_), HQ_OK);
  const LaunchIdentity* identity = credential->launchIdentity();
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(identity->uid, 65534u);
  EXPECT_STREQ(identity->userName, "nobody");
  EXPECT_NE(std::find(identity->groups, identity->groups + identity->groupCount, identity->gid),
            identity->groups + identity->groupCount);

  // Named as the configuration build asks: room for the second part first, then the name.
  char16_t first[256];
  uint32_t firstLength = 256, secondLength = 0;
  // With no room for the second part the call fails but reports the length needed: 6 for nobody,
  // with no terminator counted.
  EXPECT_EQ(service_.hqIdCurrentName(first, &firstLength, nullptr, &secondLength, 0), SHTC_E_SERVERDEF_115);
  EXPECT_EQ(secondLength, 6u);
  char16_t second[6];
  ASSERT_EQ(service_.hqIdCurrentName(first, &firstLength, second, &secondLength, 0), HQ_OK);
  EXPECT_EQ(std::u16string(second, secondLength), u"nobody");
  EXPECT_EQ(firstLength, 0u);

  // The logon is still in force on the test's thread while this one asks. The pointer starts as a
  // non-null dummy, so the null check proves that the refused call cleared it.
  std::thread other([&] {
    SecurityCredential* none = reinterpret_cast<SecurityCredential*>(1);
    EXPECT_EQ(service_.hqIdCallerCred(&none, nullptr), HQ_E_VALUE_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
  });
  other.join();

  service_.hqIdRevert();
  SecurityCredential* after = nullptr;
  EXPECT_EQ(service_.hqIdCallerCred(&after, &sink_), HQ_E_VALUE_NOT_FOUND);
  // The credential taken before the revert stays whole until released.
  EXPECT_EQ(credential->launchIdentity()->uid, 65534u);
  credential->release();
}

// A logon's credential assumed on another thread is in force there alone until its revert; a
// credential the service did not make is refused.
TEST_F(IdentityServiceTest, AssumedCredentialIsInForceOnTheAssumingThreadOnly) {
  ASSERT_EQ(logon(u"nobody", u"night owl"), HQ_OK);
  SecurityCredential* credential = nullptr;
  ASSERT_EQ(service_.hqIdCallerCred(&credential, &sink_), HQ_OK);
  // Reverted before the other thread starts, so the name read there can only come from the assumed
  // credential.
  service_.hqIdRevert();
  std::thread placing([&] {
    // A failing ASSERT in the lambda leaves only the lambda; the test itself goes on to the join.
    ASSERT_EQ(service_.hqIdAssume(credential), HQ_OK);
    char16_t first[8], second[8];
    uint32_t firstLength = 8, secondLength = 8;
    ASSERT_EQ(service_.hqIdCurrentName(first, &firstLength, second, &secondLength, 0), HQ_OK);
    EXPECT_EQ(std::u16string(second, secondLength), u"nobody");
    service_.hqIdRevert();
    EXPECT_EQ(service_.hqIdCurrentName(first, &firstLength, second, &secondLength, 0), HQ_E_VALUE_NOT_FOUND);
  });
  placing.join();
  SecurityCredential* none = nullptr;
  EXPECT_EQ(service_.hqIdCallerCred(&none, &sink_), HQ_E_VALUE_NOT_FOUND);
  credential->release();

  class Foreign final : public SecurityCredential {
   public:
    void release() override {}
  } foreign;
  EXPECT_EQ(service_.hqIdAssume(&foreign), HQ_E_INVALID_ARG);
}

TEST_F(IdentityServiceTest, RefusalsSayWhyAndNeverShowThePassword) {
  // root has no line in the private password file. The NUL case is 11 units, the right nine-unit
  // password, then NUL and x, so cutting it at the NUL would let it in. 0xD800 alone has no UTF-8
  // form.
  const struct {
    const char* name;
    std::u16string user;
    std::u16string password;
    const char16_t* reason;
  } kCases[] = {
      {"a wrong password", u"nobody", u"day owl", u"nobody was refused"},
      {"a user PAM does not know", u"root", u"night owl", u"root was refused"},
      {"a user with no account of the system", u"no-such-account-here", u"ghost", u"no account of that name"},
      {"a password holding NUL", u"nobody", std::u16string(u"night owl\0x", 11), u"nobody was refused"},
      {"a lone surrogate", u"nobody", std::u16string(1, char16_t(0xD800)), u"not text"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    // Cleared so that the count below is this row's alone: each refusal posts exactly one message.
    sink_.posts.clear();
    EXPECT_EQ(logon(row.user, row.password), HQ_E_LOGIN_REFUSED);
    ASSERT_EQ(sink_.posts.size(), 1u);
    const std::u16string& text = sink_.posts[0].text;
    EXPECT_NE(text.find(row.reason), std::u16string::npos) << std::string(text.begin(), text.end());
    // The first five units stand for the password, such as "day o" for day owl. The one-unit
    // surrogate row is left out.
    if (row.password.size() > 1) {
      EXPECT_EQ(text.find(row.password.substr(0, 5)), std::u16string::npos);
    }
    SecurityCredential* none = nullptr;
    EXPECT_EQ(service_.hqIdCallerCred(&none, nullptr), HQ_E_VALUE_NOT_FOUND);
  }
  // The user and password are right, so the refusal can only come from the logon kind 2.
  LogonRecord record{u"nobody", 6, u"night owl", 9};
  EXPECT_EQ(service_.hqIdLogon(2, &record, 0, &sink_), HQ_E_INVALID_ARG);
}

TEST_F(IdentityServiceTest, ASecondLogonReplacesTheFirst) {
  ASSERT_EQ(logon(u"nobody", u"night owl"), HQ_OK);
  ASSERT_EQ(logon(u"nobody", u"night owl"), HQ_OK);
  // A single revert must leave nothing in force: stacked logons would bring the first one back
  // here.
  service_.hqIdRevert();
  SecurityCredential* none = nullptr;
  EXPECT_EQ(service_.hqIdCallerCred(&none, nullptr), HQ_E_VALUE_NOT_FOUND);
}

}  // namespace
}  // namespace hq
