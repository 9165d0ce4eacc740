/*
 * Exercises the kernel's named values, which are set, read and removed by name, and the options
 * given in the configuration. The size goes both ways in a read: the room in bytes goes in, and
 * the size of the value without a terminator comes out. Names under "OSENV." are answered from the
 * process environment and cannot be set. Configured options are read only after makeKernel() has
 * built a kernel from them.
 */
#include <cstdlib>
#include <string>

#include "hq/text.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace hq::test {
namespace {

class NamedValueTest : public KernelTest {
 protected:
  Status get(const char16_t* name, uint32_t type, void* out, uint64_t* size) {
    return kernel_->hqNamedValueGet(name, textLength(name), type, out, size);
  }
  // A size of 0 lets the terminator mark the end of the text; any other size is a count in bytes.
  Status setText(const char16_t* name, const char16_t* value, uint64_t size) {
    return kernel_->hqNamedValueSet(name, textLength(name), 1, HQ_NV_TEXT, value, size, 0, 0);
  }
};

TEST_F(NamedValueTest, TextRoundTripWithSizeInBytes) {
  ASSERT_EQ(setText(u"srvhatch.dnsmatch", u"host.example", 0), HQ_OK);
  char16_t buf[32];
  uint64_t size = sizeof buf;
  ASSERT_EQ(get(u"srvhatch.dnsmatch", HQ_NV_TEXT, buf, &size), HQ_OK);
  // "host.example" is 12 units, so 24 bytes; the terminator is not counted.
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(std::u16string(buf), u"host.example");
}

TEST_F(NamedValueTest, SizeWithTerminatorStoresTheTextOnly) {
  const char16_t value[] = u"abc";
  // sizeof counts the terminator too, so 8 bytes go in, but the stored text is 3 units and the
  // size reported below is 6.
  ASSERT_EQ(setText(u"v", value, sizeof value), HQ_OK);
  uint64_t size = 0;
  // A null buffer with no room offered is a way to ask for the size alone.
  EXPECT_EQ(get(u"v", HQ_NV_TEXT, nullptr, &size), HQ_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 6u);
}

TEST_F(NamedValueTest, BufferTooSmallGivesTheSizeAndWritesNothing) {
  ASSERT_EQ(setText(u"v", u"123456", 0), HQ_OK);
  struct Case {
    uint64_t offered;
    Status status;
    uint64_t size;
  };
  // "123456" takes 12 bytes: 0 and 10 are too few, 12 holds the text without a terminator, and 14
  // leaves room for one.
  for (Case c : {Case{0, HQ_E_BUFFER_TOO_SMALL, 12}, Case{10, HQ_E_BUFFER_TOO_SMALL, 12},
                 Case{12, HQ_OK, 12}, Case{14, HQ_OK, 12}}) {
    SCOPED_TRACE(c.offered);
    char16_t buf[8];
    std::fill(std::begin(buf), std::end(buf), u'#');
    uint64_t size = c.offered;
    EXPECT_EQ(get(u"v", HQ_NV_TEXT, buf, &size), c.status);
    EXPECT_EQ(size, c.size);
    // The offer is in bytes and the index in units: 14 / 2 = 7 is the last of the 8 units, so the
    // check stays inside the buffer.
    EXPECT_EQ(buf[c.offered / 2], u'#') << "nothing past the offer";
    if (c.status != HQ_OK) {
      EXPECT_EQ(buf[0], u'#');
    }
    if (c.offered == 14) {
      EXPECT_EQ(buf[6], u'\0') << "a terminator where there is room";
    }
  }
}

TEST_F(NamedValueTest, PointerValuesAndReplacementAndRemoval) {
  int state = 0;
  ASSERT_EQ(kernel_->hqNamedValueSet(u"SRVHATCH.HANDLE", 15, 4, HQ_NV_POINTER, &state, 0, 0, 0),
            HQ_OK);
  void* out = nullptr;
  uint64_t size = 8;
  ASSERT_EQ(get(u"SRVHATCH.HANDLE", HQ_NV_POINTER, &out, &size), HQ_OK);
  EXPECT_EQ(out, &state);
  // A value is read only as the type it was stored with; a pointer asked for as text is refused,
  // not converted.
  EXPECT_EQ(get(u"SRVHATCH.HANDLE", HQ_NV_TEXT, &out, &size), HQ_E_INVALID_ARG);
  EXPECT_EQ(kernel_->hqNamedValueRemove(u"SRVHATCH.HANDLE", 15), HQ_OK);
  EXPECT_EQ(get(u"SRVHATCH.HANDLE", HQ_NV_POINTER, &out, &size), HQ_E_VALUE_NOT_FOUND);
  EXPECT_EQ(kernel_->hqNamedValueRemove(u"SRVHATCH.HANDLE", 15), HQ_E_VALUE_NOT_FOUND);
}

TEST_F(NamedValueTest, OsenvReadsTheEnvironmentAsUtf16) {
  ::setenv("HQKT_VALUE", "gr\xC3\xBC\xC3\x9F", 1);
  ::unsetenv("HQKT_UNSET");
  char16_t buf[16] = {};
  uint64_t size = sizeof buf;
  ASSERT_EQ(get(u"OSENV.HQKT_VALUE", HQ_NV_TEXT, buf, &size), HQ_OK);
  EXPECT_EQ(std::u16string(buf), u"grüß");
  // The two non-ASCII letters take two bytes each in the environment but one unit each here, so 6
  // bytes become 4 units, or 8 bytes.
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(get(u"OSENV.HQKT_UNSET", HQ_NV_TEXT, buf, &size), HQ_E_VALUE_NOT_FOUND);
  EXPECT_EQ(setText(u"OSENV.HQKT_VALUE", u"x", 0), HQ_E_NOT_SUPPORTED);
  EXPECT_TRUE(kernel_->hqOptionIsSet(u"OSENV.HQKT_VALUE", 16));
  EXPECT_FALSE(kernel_->hqOptionIsSet(u"OSENV.HQKT_UNSET", 16));
  ::unsetenv("HQKT_VALUE");
}

TEST_F(NamedValueTest, OptionsComeFromTheConfiguration) {
  // An entry without '=' is an option that is simply set, while one with '=' can be read as a
  // named text value.
  config_.options = {"SSLCLIENTAUTH", "SRVHATCH.INSTANCE=main"};
  makeKernel();
  EXPECT_TRUE(kernel_->hqOptionIsSet(u"SSLCLIENTAUTH", 13));
  EXPECT_FALSE(kernel_->hqOptionIsSet(u"SSLCRLCHECK", 11));
  // The whole name has to match, so one letter more than a configured option is not set.
  EXPECT_FALSE(kernel_->hqOptionIsSet(u"SSLCLIENTAUTHX", 14));
  char16_t buf[8] = {};
  uint64_t size = sizeof buf;
  ASSERT_EQ(get(u"SRVHATCH.INSTANCE", HQ_NV_TEXT, buf, &size), HQ_OK);
  EXPECT_EQ(std::u16string(buf), u"main");
}

}  // namespace
}  // namespace hq::test
