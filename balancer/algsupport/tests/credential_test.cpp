// The credentials text: the process's own login read only from a file no one else can read, its
// values encoded so that none can split the text, and the metadata server's lookup where one is
// offered.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "balancer/algsupport/lb_connections.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "runtime/testsupport/temp_file.h"

namespace hq::testing {
namespace {

class CredentialTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    // With this set, the credentials come from the own-login file; the last test clears it to
    // reach the metadata server's lookup instead.
    processor.trustedPeers = 1;
  }
  void TearDown() override {
    // The environment is shared by the whole process, so a path left behind would reach later
    // tests.
    unsetenv("HQ_OWN_LOGIN_FILE");
    LbModelTest::TearDown();
  }
  // The text built from the own-login file, or the status.
  Status build(std::u16string* out) {
    // Starts as null so that the free below can run after a failure too, when no text was handed
    // out.
    char16_t* text = nullptr;
    uint32_t length = 0;
    Status status = lbalgBuildCredentials(&processor, ctx, nullptr, 0, &text, &length);
    if (status == HQ_OK) {
      *out = std::u16string(text, length);
      // The length excludes the terminator, which must still be there.
      EXPECT_EQ(text[length], u'\0');
    }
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
  // The domain is optional and joins the user with an @, and carriage returns are dropped. In
  // values, space becomes %20, = becomes %3D, a comma %2C and % itself %25, so the third row's
  // embedded " pass=" cannot start a second field. Read permission for the group (0640) or for
  // others (0604) is refused, as are a missing user and a user with non-ASCII bytes.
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
    // Sets the exact mode, which the process's umask does not alter as it would at creation.
    ASSERT_EQ(chmod(file.path().c_str(), row.mode), 0);
    setenv("HQ_OWN_LOGIN_FILE", file.path().c_str(), 1);
    // Compared after each row, so failing builds have to return their allocations as well.
    size_t before = pool.live();
    std::u16string text;
    EXPECT_EQ(build(&text), row.status);
    EXPECT_EQ(text, row.text);
    EXPECT_EQ(pool.live(), before);
  }
}

TEST_F(CredentialTest, WithoutAnOwnLoginFileThereAreNoCredentials) {
  std::u16string text;
  // An unset variable and a path that cannot be found give the same status, so a caller cannot
  // tell them apart.
  EXPECT_EQ(build(&text), HQ_E_NOT_SUPPORTED);
  setenv("HQ_OWN_LOGIN_FILE", "/nonexistent/hq-login", 1);
  EXPECT_EQ(build(&text), HQ_E_NOT_SUPPORTED);
}

TEST_F(CredentialTest, AMetadataServerWithoutACredentialLookupFailsTheCall) {
  processor.trustedPeers = 0;
  char16_t* text = nullptr;
  uint32_t length = 0;
  // A user is named this time, but no lookup is offered to resolve it. The status is both returned
  // and recorded once on the call context, and the output pointer stays null.
  EXPECT_EQ(lbalgBuildCredentials(&processor, ctx, u"svc", 3, &text, &length), HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(contexts.failedCalls, std::vector<Status>{HQ_E_NOT_SUPPORTED});
}

}  // namespace
}  // namespace hq::testing
