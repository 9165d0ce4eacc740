#include <gtest/gtest.h>

#include <crypt.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/pam/pam_password.h"

namespace hq {
namespace {

namespace fs = std::filesystem;

// A private PAM configuration: users of its own password file (crypt(3) hashes made here), never
// the machine's. Service "pwd" authenticates from the file and lets every account in; service
// "locked" authenticates the same way but refuses every account.
class PamPassword : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hq-pam-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    write("passwd", "alice:" + hash("correct horse") + "\nbob:" + hash("s3cret") + "\n");
    const std::string auth = "auth required pam_pwdfile.so nodelay pwdfile=" + (dir_ / "passwd").string();
    write("pwd", auth + "\naccount required pam_permit.so\n");
    write("locked", auth + "\naccount required pam_deny.so\n");
    // The module's own failure delay, as a system's configuration has it.
    write("delaying", "auth required pam_pwdfile.so pwdfile=" + (dir_ / "passwd").string() +
                          "\naccount required pam_permit.so\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string hash(const std::string& password) {
    crypt_data data{};
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt), nullptr);
    const char* hashed = crypt_r(password.c_str(), salt, &data);
    EXPECT_NE(hashed, nullptr);
    return hashed ? hashed : "";
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
  }
  PamSettings settings(const std::string& service) const { return {service, dir_.string()}; }

  fs::path dir_;
};

TEST_F(PamPassword, AcceptsOnlyTheRightPasswordOfAUsableAccount) {
  struct Case {
    const char* name;
    const char* service;
    std::string user;
    std::string password;
    Status status;
  };
  const Case cases[] = {
      {"the right password", "pwd", "alice", "correct horse", HQ_OK},
      {"another user's password", "pwd", "alice", "s3cret", HQ_E_LOGIN_REFUSED},
      {"a wrong password", "pwd", "bob", "s3cret!", HQ_E_LOGIN_REFUSED},
      {"an empty password", "pwd", "bob", "", HQ_E_LOGIN_REFUSED},
      {"the right password cut at a NUL", "pwd", "bob", std::string("s3cret\0x", 8),
       HQ_E_LOGIN_REFUSED},
      {"an unknown user", "pwd", "mallory", "s3cret", HQ_E_LOGIN_REFUSED},
      {"a user name cut at a NUL", "pwd", std::string("bob\0x", 5), "s3cret", HQ_E_LOGIN_REFUSED},
      {"no user name", "pwd", "", "s3cret", HQ_E_LOGIN_REFUSED},
      {"an account the service refuses", "locked", "bob", "s3cret", HQ_E_LOGIN_REFUSED},
      {"a service with no file in the folder", "missing", "bob", "s3cret", HQ_E_LOGIN_REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why = "untouched";
    EXPECT_EQ(pamCheckPassword(settings(c.service), c.user, c.password, &why), c.status);
    if (c.status == HQ_OK) {
      EXPECT_EQ(why, "untouched");
    } else {
      EXPECT_FALSE(why.empty());
      if (!c.password.empty()) {
        EXPECT_EQ(why.find(c.password), std::string::npos);
      }
    }
  }
}

TEST_F(PamPassword, TheReasonMayBeLeftOut) {
  EXPECT_EQ(pamCheckPassword(settings("pwd"), "bob", "nope", nullptr), HQ_E_LOGIN_REFUSED);
}

// Wrong passwords whose refusals wait out the module's failure delay do not hold back a right
// one: conversations run side by side, and a refused caller waits on its own thread.
TEST_F(PamPassword, ARightPasswordIsJudgedWhileWrongOnesWaitOutTheirDelay) {
  constexpr int kWrong = 6;
  std::atomic<int> refused{0};
  std::latch started(kWrong);
  std::vector<std::thread> wrong;
  for (int i = 0; i < kWrong; ++i)
    wrong.emplace_back([&] {
      started.count_down();
      if (pamCheckPassword(settings("delaying"), "bob", "wrong", nullptr) == HQ_E_LOGIN_REFUSED)
        refused.fetch_add(1);
    });
  started.wait();
  EXPECT_EQ(pamCheckPassword(settings("delaying"), "alice", "correct horse", nullptr), HQ_OK);
  EXPECT_EQ(refused.load(), 0) << "a wrong password's delay held the right one back";
  for (std::thread& thread : wrong) thread.join();
  EXPECT_EQ(refused.load(), kWrong);
}

}  // namespace
}  // namespace hq
