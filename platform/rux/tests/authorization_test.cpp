/*
 * Tests how access files decide who is administrator and which references a user is granted. Each
 * test writes rules to a temporary file, makes the runtime use it through a kernel named value or
 * the environment, then asks the authorization object of a user's session. The helpers open and
 * end a call context per question, so successive questions in one test show whether the file's
 * current state counts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "hq/text.h"
#include "platform/rux/tests/runtime_fixture.h"
#include "platform/rux/text_utf8.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq {
namespace {

// Each test gets an access file of its own, named by the kernel's named value.
class AuthorizationTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    char name[] = "/tmp/hqruxaccessXXXXXX";
    int fd = mkstemp(name);
    close(fd);
    path = name;
  }
  void TearDown() override {
    unlink(path.c_str());
    RuntimeFixture::TearDown();
  }
  void writeFile(const std::string& text) {
    // The temporary stream closes at the end of the statement, so the whole text is in the file
    // before the next authorization call.
    std::ofstream(path, std::ios::trunc) << text;
  }
  void useFile() {
    std::u16string path16;
    ASSERT_TRUE(rux::utf8ToUtf16(path, &path16));
    // The value's size is in bytes, two per UTF-16 unit: a path of 22 units is passed as 44.
    ASSERT_EQ(kernel->hqNamedValueSet(rux::kAccessFileValue, textLength(rux::kAccessFileValue), 0,
                                      HQ_NV_TEXT, path16.data(), path16.size() * 2, 0, 0),
              HQ_OK);
  }
  uint8_t isAdministrator(const std::string& user) {
    CallCtx ctx = contextOf(user);
    // 7 is neither answer, so a call that returns HQ_OK without setting the output fails the
    // comparison with 0 or 1.
    uint8_t admin = 7;
    EXPECT_EQ(ctx.session->authorization()->authorizeCall(&ctx, &admin, ctx.session), HQ_OK);
    hqRuxCtxEnd(&ctx);
    return admin;
  }
  // The references granted, in the order the check leaves them.
  std::vector<std::u16string> granted(const std::string& user, uint32_t permission,
                                      const std::vector<std::u16string>& references) {
    CallCtx ctx = contextOf(user);
    std::vector<RuxString*> strings;
    for (const auto& text : references) {
      RuxString* s = nullptr;
      EXPECT_EQ(hqRuxNewString(&ctx, static_cast<uint32_t>(text.size()), &s), HQ_OK);
      std::copy(text.begin(), text.end(), s->text());
      strings.push_back(s);
    }
    // Goes in as the number of references and comes back as the number granted, which then bounds
    // the read of the array's front.
    uint32_t count = static_cast<uint32_t>(strings.size());
    EXPECT_EQ(ctx.session->authorization()->checkPermission(&ctx, permission, strings.data(), &count),
              HQ_OK);
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < count; ++i) out.emplace_back(strings[i]->text(), strings[i]->units());
    // Frees all the strings, not just the first count, while the context they were made in is
    // still open.
    for (RuxString* s : strings) hqRuxFreeString(&ctx, s);
    hqRuxCtxEnd(&ctx);
    return out;
  }

  std::string path;
};

const std::u16string kA1 = u"KvtOBJ:ServerComponent/A1";
const std::u16string kB2 = u"KvtOBJ:ServerComponent/B2";
const std::u16string kC3 = u"KvtOBJ:ServerComponent/C3";

TEST_F(AuthorizationTest, WithoutAnAccessFileNobodyIsAdministratorOrGranted) {
  EXPECT_EQ(isAdministrator("root"), 0);
  EXPECT_TRUE(granted("root", RUX_PERM_ADMINISTER, {kA1}).empty());
}

TEST_F(AuthorizationTest, AdministratorsAreThoseTheFileNames) {
  writeFile("admin root\nadmin operator\n");
  useFile();
  EXPECT_EQ(isAdministrator("root"), 1);
  EXPECT_EQ(isAdministrator("operator"), 1);
  EXPECT_EQ(isAdministrator("alice"), 0);
  // User names match by exact case.
  EXPECT_EQ(isAdministrator("Root"), 0);
}

TEST_F(AuthorizationTest, PermissionIsDeniedWithoutAGrantAndGivenWithOne) {
  writeFile("admin root\n"
            "grant read-metadata alice KvtOBJ:ServerComponent/A1\n"
            "grant administer alice KvtOBJ:ServerComponent/B2\n");
  useFile();
  EXPECT_EQ(granted("alice", RUX_PERM_READ_METADATA, {kA1}), std::vector<std::u16string>{kA1});
  EXPECT_TRUE(granted("alice", RUX_PERM_ADMINISTER, {kA1}).empty());
  EXPECT_TRUE(granted("bob", RUX_PERM_READ_METADATA, {kA1}).empty());
  // Being administrator brings no grants: root has an admin line but no grant line.
  EXPECT_TRUE(granted("root", RUX_PERM_READ_METADATA, {kA1}).empty());
  // Several references: the granted ones come first, in their order.
  EXPECT_EQ(granted("alice", RUX_PERM_ADMINISTER, {kA1, kB2, kC3}), std::vector<std::u16string>{kB2});
}

TEST_F(AuthorizationTest, AChangedFileCountsFromTheNextCall) {
  writeFile("admin alice\n");
  useFile();
  EXPECT_EQ(isAdministrator("alice"), 1);
  // The new text also differs in length, 22 bytes after 12, so the change doesn't show in the file
  // time alone.
  writeFile("admin bob\nadmin carol\n");
  EXPECT_EQ(isAdministrator("alice"), 0);
  EXPECT_EQ(isAdministrator("bob"), 1);
}

TEST_F(AuthorizationTest, TheEnvironmentNamesTheFileWhenTheKernelDoesNot) {
  writeFile("admin dave\n");
  setenv("HQ_RUX_ACCESS", path.c_str(), 1);
  EXPECT_EQ(isAdministrator("dave"), 1);
  // The environment belongs to the whole process, so the name is removed before other tests run; a
  // failed EXPECT still reaches this line.
  unsetenv("HQ_RUX_ACCESS");
}

// One bad line voids the whole file: the valid admin line before it doesn't count either.
TEST_F(AuthorizationTest, AnInvalidFileGrantsNothing) {
  writeFile("admin root\ngrant sometimes alice X\n");
  useFile();
  EXPECT_EQ(isAdministrator("root"), 0);
}

TEST_F(AuthorizationTest, AFileThatIsGoneGrantsNothing) {
  writeFile("admin root\n");
  useFile();
  // Proves the file was read once, so the 0 after the unlink shows that the earlier answer isn't
  // kept.
  EXPECT_EQ(isAdministrator("root"), 1);
  unlink(path.c_str());
  EXPECT_EQ(isAdministrator("root"), 0);
}

TEST_F(AuthorizationTest, UnknownPermissionIsRefused) {
  CallCtx ctx = contextOf("alice");
  uint32_t count = 0;
  EXPECT_EQ(ctx.session->authorization()->checkPermission(&ctx, 3, nullptr, &count),
            HQ_E_INVALID_ARG);
  hqRuxCtxEnd(&ctx);
}

}  // namespace
}  // namespace hq
