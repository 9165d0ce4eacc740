// The runtime with the kernel's national-language service: case changes above 127 and class tests
// of units from 128 on are the service's; keyword matching stays on the built-in table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/unicode/case_map.h"
#include "runtime/unicode/char_class.h"

namespace hq {
namespace {

// The kernel is made in bind() rather than SetUp(), so that each test chooses the folder the
// modules are looked up in. TearDown() clears the global before kernel_ is destroyed with the
// fixture, so hqKernel never outlives its kernel.
class WithService : public ::testing::Test {
 protected:
  // Returns void because the fatal ASSERT macros leave the function with a plain return.
  void bind(const std::string& moduleDir) {
    KernelConfig config;
    config.moduleDir = moduleDir;
    kernel_ = createHostKernel(config);
    ASSERT_TRUE(kernel_);
    ASSERT_NE(kernel_->nlsService(), nullptr);
    // hqKernel is a bare pointer; kernel_ stays the owner, so it must live for the whole test.
    hqKernel = kernel_.get();
  }
  void SetUp() override {
    const char* dir = std::getenv("HQ_MODULE_DIR");
    ASSERT_NE(dir, nullptr) << "HQ_MODULE_DIR must name the folder holding libhqnlsudb.so";
    moduleDir_ = dir;
  }
  void TearDown() override { hqKernel = nullptr; }
  // The field is a plain pointer, so atomic_ref gives the atomic read.
  void* udbCell() { return std::atomic_ref<void*>(kernel_->nlsService()->udbExtension).load(); }

  std::string moduleDir_;
  KernelHandle kernel_;
};

TEST_F(WithService, CaseChangesAbove127AreTheServices) {
  bind(moduleDir_);
  // U+00B5 and U+03C2 are lowercase already and must come back unchanged.
  std::u16string text = u"I\u0130\u00B5\u03C2";
  hqStrLower16(text.data(), text.size());
  EXPECT_EQ(text, u"i" u"i" u"\u00B5\u03C2");  // U+0130 lowers to i only through the service
  // Each unit maps to a single unit, so the length stays: U+00B5 to U+039C, U+03C2 to U+03A3, and
  // U+017F down to ASCII S.
  std::u16string up = u"a\u00B5\u03C2\u017F";
  hqStrUpper16(up.data(), up.size());
  EXPECT_EQ(up, u"A\u039C\u03A3S");

  // Keyword matching never asks the service.
  EXPECT_EQ(hqStrEqualNoCase16(u"\u0130", 1, u"i", 1), 0);
  EXPECT_EQ(hqStrEqualNoCaseNls16(u"\u0130", 1, u"i", 1), 1);
  EXPECT_EQ(hqStrEqualNoCase16(u"\u1E9E", 1, u"\u00DF", 1), 0);
  EXPECT_EQ(hqStrEqualNoCaseNls16(u"\u1E9E", 1, u"\u00DF", 1), 1);
}

TEST_F(WithService, ClassTestsLoadTheUnicodeDataOnce) {
  bind(moduleDir_);
  // Binding the kernel alone must not load the data.
  EXPECT_EQ(udbCell(), nullptr);
  EXPECT_EQ(hqCharIsCntrl16(u'\t'), 1);  // ASCII records: no load
  EXPECT_EQ(udbCell(), nullptr);
  EXPECT_EQ(hqCharIsPrint16(0x2028), 0);  // the service's mask leaves out Zl and Zp
  // Kept for the last check: the same pointer after all the class tests shows that the cell was
  // not replaced.
  void* loaded = udbCell();
  EXPECT_NE(loaded, nullptr);
  struct Case {
    const char* name;
    int (*test)(char16_t);
    char16_t unit;
    int want;
  };
  // The xdigit rows mark the edges: fullwidth A (U+FF21) counts and fullwidth G (U+FF27) does not,
  // while a decimal digit of another script (U+0663) does.
  const Case cases[] = {
      {"print", hqCharIsPrint16, u' ', 1},      {"print", hqCharIsPrint16, 0x00A0, 1},
      {"graph", hqCharIsGraph16, 0xE000, 1},    {"graph", hqCharIsGraph16, 0x00A0, 0},
      {"digit", hqCharIsDigit16, 0x0663, 1},    {"xdigit", hqCharIsXDigit16, 0xFF21, 1},
      {"xdigit", hqCharIsXDigit16, 0xFF27, 0},  {"xdigit", hqCharIsXDigit16, 0x0663, 1},
      {"xdigit", hqCharIsXDigit16, u'G', 0},    {"alnum", hqCharIsAlnum16, 0x00AA, 1},
      {"alpha", hqCharIsAlpha16, u'_', 0},      {"lower", hqCharIsLower16, 0x10D0, 1},
      {"upper", hqCharIsUpper16, 0x00C0, 1},    {"punct", hqCharIsPunct16, 0x00BF, 1},
      {"cntrl", hqCharIsCntrl16, 0x2029, 1},    {"cntrl", hqCharIsCntrl16, u'\r', 1},
      {"space", hqCharIsSpace16, 0x180E, 0},    {"space", hqCharIsSpace16, 0x2000, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.test(c.unit), c.want) << c.name << " U+" << std::hex << int(c.unit);
  EXPECT_EQ(udbCell(), loaded);
}

TEST_F(WithService, AFailedLoadLeavesTheCellEmpty) {
  // A folder without modules makes the load fail while the service itself is still there.
  std::filesystem::path empty = std::filesystem::temp_directory_path() / "hq_no_modules";
  std::filesystem::create_directories(empty);
  bind(empty.string());
  EXPECT_EQ(hqCharIsDigit16(0x0663), 0);  // the service knows no classes without the data
  EXPECT_EQ(udbCell(), nullptr);
  // An ASCII digit is still recognised after the failed load.
  EXPECT_EQ(hqCharIsDigit16(u'7'), 1);
  std::filesystem::remove(empty);
}

}  // namespace
}  // namespace hq
