/*
 * Checks how the kernel loads extension modules: which names it takes, what it posts when a load
 * fails and what a loaded object carries. Loads go through the kernel's own sink, whose kept posts
 * are then read back, so a null result can be matched with its reason. Tests that need another
 * module folder change the configuration and make the kernel again.
 */
#include <cstdio>
#include <filesystem>
#include <string>

#include "hq/text.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace hq::test {
namespace {

class LoaderTest : public KernelTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which makes the kernel from this configuration.
    config_.moduleDir = HQ_KERNEL_TEST_MODULE_DIR;
    KernelTest::SetUp();
  }
  ExtModuleHeader* load(const std::u16string& name) {
    return kernel_->hqExtLoad(name.data(), static_cast<uint32_t>(name.size()),
                              kernel_->statusSink());
  }
  SinkPost lastPost() {
    auto posts = defaultSink().recentPosts();
    // With nothing posted, an entry with id 0 makes the comparison fail, where back() on an empty
    // vector would be undefined.
    return posts.empty() ? SinkPost{0, 0, {}} : posts.back();
  }
};

TEST_F(LoaderTest, RefusesAnythingButAModuleName) {
  // The name built from 31 letters is 33 units long. The one with a null inside is given its
  // length, 5, because the constructor would otherwise stop at the null and leave the plain name
  // "hqx".
  const std::u16string names[] = {
      u"../x", u"hq/x", u"HQX", u"hqX", u"hq", u"hq.x", u"", u"hq-x", u"/lib/hqx", u"hqx ",
      u"hq" + std::u16string(31, u'a'), std::u16string(u"hqx\0y", 5), u"hq\u00e9",
  };
  for (const std::u16string& name : names) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    EXPECT_EQ(load(name), nullptr);
    EXPECT_EQ(lastPost().msgId, HQ_E_EXT_NAME_REFUSED);
  }
  EXPECT_EQ(lastPost().severity, HQ_SEV_3);
}

TEST_F(LoaderTest, ReportsMissingAndIncompatibleLibraries) {
  struct Case {
    const char16_t* name;
    Status posted;
  } cases[] = {
      {u"hqmissing", HQ_E_EXT_NOT_FOUND},
      {u"hqktbare", HQ_E_EXT_INCOMPATIBLE},  // no module exports
      {u"hqktold", HQ_E_EXT_INCOMPATIBLE},   // interface version 6
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + textLength(c.name)));
    EXPECT_EQ(load(c.name), nullptr);
    EXPECT_EQ(lastPost().msgId, c.posted);
  }
}

TEST_F(LoaderTest, LoadsAModuleAndEachLoadMakesItsOwnObject) {
  ExtModuleHeader* first = load(u"hqkttest");
  ASSERT_NE(first, nullptr) << std::string(lastPost().text.begin(), lastPost().text.end());
  ExtModuleHeader* second = load(u"hqkttest");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // Each object carries a host context, through which it finds the kernel, the sink given to the
  // load and its own module name.
  ASSERT_NE(first->hostContext, nullptr);
  EXPECT_EQ(first->hostContext->kernel, kernel_.get());
  EXPECT_EQ(first->hostContext->sink, kernel_->statusSink());
  EXPECT_STREQ(first->hostContext->moduleName, "hqkttest");
  uint64_t v = 0, r = 0, m = 0;
  EXPECT_EQ(first->getVersion(&v, &r, &m), HQ_OK);
  EXPECT_EQ(v, 7u);
  first->release();  // destroy runs: the leak checker would see the object otherwise
  second->release();
}

TEST_F(LoaderTest, RefusesALibraryThatResolvesOutsideTheModuleFolder) {
  // The library's link leads through "elsewhere" to the real test module, so the file exists and
  // could be loaded; only the place it resolves to, outside "modules", is a reason to refuse it.
  std::filesystem::create_directory_symlink(HQ_KERNEL_TEST_MODULE_DIR, dir_ / "elsewhere");
  std::filesystem::create_directory(dir_ / "modules");
  std::filesystem::create_symlink(dir_ / "elsewhere" / "libhqkttest.so",
                                  dir_ / "modules" / "libhqkttest.so");
  config_.moduleDir = (dir_ / "modules").string();
  makeKernel();
  EXPECT_EQ(load(u"hqkttest"), nullptr);
  EXPECT_EQ(lastPost().msgId, HQ_E_EXT_NAME_REFUSED);
}

TEST_F(LoaderTest, ALibraryTheSystemCannotLoadIsPostedWithItsName) {
  std::filesystem::create_directory(dir_ / "modules");
  std::FILE* file = std::fopen((dir_ / "modules" / "libhqktjunk.so").c_str(), "w");
  ASSERT_NE(file, nullptr);
  // The file has the right name and place, so the lookup succeeds and the failure comes from the
  // system's loader: the post is HQ_E_EXT_LOAD_FAILED, not HQ_E_EXT_NOT_FOUND.
  std::fputs("not a shared library", file);
  std::fclose(file);
  config_.moduleDir = (dir_ / "modules").string();
  makeKernel();
  EXPECT_EQ(load(u"hqktjunk"), nullptr);
  SinkPost post = lastPost();
  EXPECT_EQ(post.msgId, HQ_E_EXT_LOAD_FAILED);
  EXPECT_NE(post.text.find(u"hqktjunk"), std::u16string::npos);
}

// A folder that does not exist must not stop the kernel from being made; the load then reports the
// same id as a missing library.
TEST_F(LoaderTest, MissingModuleFolderFindsNothing) {
  config_.moduleDir = (dir_ / "no such folder").string();
  makeKernel();
  EXPECT_EQ(load(u"hqkttest"), nullptr);
  EXPECT_EQ(lastPost().msgId, HQ_E_EXT_NOT_FOUND);
}

}  // namespace
}  // namespace hq::test
