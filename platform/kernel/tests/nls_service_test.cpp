/*
 * Exercises the language services: number parsing and formatting, locales, case changes, character
 * classes, transcoding and message texts. The NumberParse tests call the parse functions directly,
 * while the others go through nls_, taken from a kernel that SetUp creates for each test. Locales
 * and transcoders are released by the test that asked for them; the number converter and the
 * message catalogue are not.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hq/hqnlsudb.h"
#include "hq/kernel.h"
#include "platform/kernel/kernel_factory.h"
#include "platform/kernel/nls/icu_transcoder.h"
#include "platform/kernel/nls/number_locale.h"

namespace hq {
namespace {

class NlsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = createHostKernel(KernelConfig{});
    ASSERT_TRUE(kernel_);
    nls_ = kernel_->nlsService();
    ASSERT_NE(nls_, nullptr);
  }
  KernelHandle kernel_;
  NlsService* nls_ = nullptr;
};

TEST(NumberParse, IntegersInOneInvariantForm) {
  struct Case {
    std::u16string text;
    Status status;
    int64_t value;
    // For an accepted number this is the index just behind its last digit: "  -7 " gives 4 of its
    // 5 units, as trailing blanks are allowed but not counted. For a refused text it is where
    // reading stopped. A lone plus is stepped over and gives 1, while a lone minus gives 0.
    uint64_t end;
  };
  const Case cases[] = {
      {u"42", 0, 42, 2},
      {u"  -7 ", 0, -7, 4},
      {u"+5", 0, 5, 2},
      {u"\t9\t", 0, 9, 2},
      {u"-9223372036854775808", 0, INT64_MIN, 20},
      {u"9223372036854775808", HQ_E_OUT_OF_RANGE, 0, 19},
      {u"", HQ_E_INVALID_ARG, 0, 0},
      {u"   ", HQ_E_INVALID_ARG, 0, 3},
      {u"+", HQ_E_INVALID_ARG, 0, 1},
      {u"-", HQ_E_INVALID_ARG, 0, 0},
      {u"+-5", HQ_E_INVALID_ARG, 0, 1},
      {u"--5", HQ_E_INVALID_ARG, 0, 0},
      {u"12a", HQ_E_INVALID_ARG, 0, 2},
      {u"1 2", HQ_E_INVALID_ARG, 0, 1},
      {u"1,000", HQ_E_INVALID_ARG, 0, 1},
      {u"0x10", HQ_E_INVALID_ARG, 0, 1},
      {u"\u0663", HQ_E_INVALID_ARG, 0, 0},     // a digit, but not an ASCII one
      {u"1\u0663", HQ_E_INVALID_ARG, 0, 1},
      {u"\uFF11", HQ_E_INVALID_ARG, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // No row expects these two starting values. A failed parse must leave 12345 in place, while
    // end has to be written in every row, failures included.
    int64_t value = 12345;
    uint64_t end = 999;
    EXPECT_EQ(parseIntegerText(c.text.data(), c.text.size(), &value, &end), c.status);
    EXPECT_EQ(value, c.status ? 12345 : c.value);  // untouched on failure
    EXPECT_EQ(end, c.end);
  }
}

TEST(NumberParse, Floats) {
  struct Case {
    std::u16string text;
    Status status;
    double value;
  };
  // The decimal sign is a dot and never a comma. The words inf and nan are refused, although
  // strtod would take them, and 1e999 is well formed but beyond the largest double, about 1.8e308.
  const Case cases[] = {
      {u"1.5", 0, 1.5},           {u" -.25 ", 0, -0.25},         {u"+1e3", 0, 1000.0},
      {u"7", 0, 7.0},             {u"1,5", HQ_E_INVALID_ARG, 0}, {u"inf", HQ_E_INVALID_ARG, 0},
      {u"nan", HQ_E_INVALID_ARG, 0}, {u"1.5x", HQ_E_INVALID_ARG, 0}, {u".", HQ_E_INVALID_ARG, 0},
      {u"1e999", HQ_E_OUT_OF_RANGE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    double value = -1;
    EXPECT_EQ(parseFloatText(c.text.data(), c.text.size(), &value, nullptr), c.status);
    if (c.status == 0) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST_F(NlsServiceTest, LocalesByNameParseNumbers) {
  // Each malformed name gives null, so nothing needs releasing here: an empty one, a language of
  // one letter, a third part, a digit in the language, an empty region and a blank as separator.
  for (const char16_t* bad : {u"", u"e", u"en_US_POSIX", u"1n", u"en_", u"en US"})
    EXPECT_EQ(nls_->hqNlsLocale(bad, std::char_traits<char16_t>::length(bad)), nullptr)
        << testing::PrintToString(std::u16string(bad));
  Locale* locale = nls_->hqNlsLocale(u"en_US", 5);
  ASSERT_NE(locale, nullptr);
  int64_t n = 0;
  EXPECT_EQ(locale->parseInteger(u"8080", 4, 0, &n, nullptr), 0u);
  EXPECT_EQ(n, 8080);
  double d = 0;
  EXPECT_EQ(locale->parseFloat(u"0.5", 3, &d, nullptr), 0u);
  EXPECT_EQ(d, 0.5);
  locale->release();
  Locale* german = nls_->hqNlsLocale(u"de_DE", 5);
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(german->parseFloat(u"0.5", 3, &d, nullptr), 0u);  // the same form everywhere
  german->release();
}

TEST_F(NlsServiceTest, NumberConverterWritesPlainDigitsThatFit) {
  NumberConverter* converter = nls_->numberConverter();
  ASSERT_NE(converter, nullptr);
  char16_t buf[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
  uint64_t length = 0;
  // Exactly the 5 units that 65535 needs are offered. The sixth must keep its '#', so no
  // terminator is written behind the digits.
  EXPECT_EQ(converter->formatWithOption(65535, 0, 1, 0x40000, buf, 5, &length), 0u);
  EXPECT_EQ(std::u16string(buf, 6), u"65535#");
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(converter->format(1234567, 0, 1, 0, buf, 6, &length), HQ_E_BUFFER_TOO_SMALL);
  // On failure the length tells the room needed, 7 digits against the 6 units offered.
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(std::u16string(buf, 6), u"65535#");  // nothing written
  EXPECT_EQ(converter->format(0, 0, 1, 0, buf, 6, &length), 0u);
  EXPECT_EQ(buf[0], u'0');
  EXPECT_EQ(length, 1u);
}

TEST_F(NlsServiceTest, CaseChangesStayInOneUnit) {
  struct Case {
    char16_t unit, upper, lower;
  };
  // Each answer has to fit in one unit. The full upper case of U+00DF is the two letters SS, so it
  // stays as it is, though U+1E9E does go down to it. U+0131 goes up to a plain I, and the lone
  // surrogate 0xD801 comes back unchanged both ways.
  const Case cases[] = {
      {0x00E9, 0x00C9, 0x00E9}, {0x0131, u'I', 0x0131},   {0x1E9E, 0x1E9E, 0x00DF},
      {0x00DF, 0x00DF, 0x00DF}, {0x10D0, 0x1C90, 0x10D0}, {0xD801, 0xD801, 0xD801},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nls_->hqNlsUpper(c.unit, 1), c.upper) << std::hex << int(c.unit);
    EXPECT_EQ(nls_->hqNlsLower(c.unit, 1), c.lower) << std::hex << int(c.unit);
  }
}

TEST_F(NlsServiceTest, ClassTestNeedsTheUnicodeDataExtension) {
  // Has to run before the extension is set. The same unit and mask answer 1 in the first row
  // below, so the 0 here comes from the missing data and not from the character.
  EXPECT_EQ(nls_->hqNlsClassTest(0x0663, 0x40), 0u);
  ExtModuleHeader* udb = kernel_->hqExtLoad(u"hqnlsudb", 8, nullptr);
  ASSERT_NE(udb, nullptr) << "HQ_MODULE_DIR must name the folder holding libhqnlsudb.so";
  nls_->udbExtension = udb;  // released by the service
  struct Case {
    char16_t unit;
    uint32_t mask, want;
  };
  // The answer is 1 or 0, not the matching bits. U+2028 is asked with two masks and gives both
  // answers. The unassigned U+0378 and the surrogate 0xD800 fail the mask that U+E000 passes.
  const Case cases[] = {
      {0x0663, 0x40, 1},       {0x0663, 0x2, 0},          {0x2028, 0x3ffe03ff, 0},
      {0x2028, 0x3c00, 1},     {0x00A0, 0x3ffe03ff, 1},   {0xE000, 0xfffe81ff, 1},
      {0xE000, 0x3ffe03ff, 0}, {0x0378, 0xfffe81ff, 0},   {0x01C5, 0x60007, 1},
      {0x00BF, 0x3f80000, 1},  {0xD800, 0xfffe81ff, 0},   {0x10D0, 0x2, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nls_->hqNlsClassTest(c.unit, c.mask), c.want) << std::hex << int(c.unit);
}

TEST_F(NlsServiceTest, ConsoleTranscoderConvertsInPlace) {
  EXPECT_EQ(nls_->transcoder(9999), nullptr);
  Transcoder* t = nls_->transcoder(kEncodingConsole);
  ASSERT_NE(t, nullptr);
  char16_t text[16] = u"h\u00E9llo \u20AC";
  // Output and input share the same memory, so no unit may be overwritten before it is read. The 7
  // units, 14 bytes, become 10 bytes of UTF-8: five of one byte, one of two and one of three.
  auto* bytes = reinterpret_cast<char*>(text);
  uint64_t length = 0;
  EXPECT_EQ(t->fromUtf16(text, 7, bytes, sizeof text, &length), 0u);
  EXPECT_EQ(std::string(bytes, length), "h\xC3\xA9llo \xE2\x82\xAC");
  char small[4];
  // Five bytes are needed and four offered; the length still reports the five.
  EXPECT_EQ(t->fromUtf16(u"abcde", 5, small, 4, &length), HQ_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 5u);
  char16_t back[8];
  EXPECT_EQ(t->toUtf16("h\xC3\xA9", 3, back, 8, &length), 0u);
  EXPECT_EQ(std::u16string(back, length), u"h\u00E9");
  t->release();
}

TEST_F(NlsServiceTest, MessagesComeFromTheStatusTable) {
  MessageCatalogue* messages = nls_->messages();
  ASSERT_NE(messages, nullptr);
  EXPECT_EQ(std::u16string(messages->messageText(HQ_E_NO_NLS)), std::u16string(statusRowFind(HQ_E_NO_NLS)->text));
  // The catalogue itself gives null for an unknown id; the "MSG 0x12345678" text in the logger's
  // test is made by the logger.
  EXPECT_EQ(messages->messageText(0x12345678), nullptr);
}

}  // namespace
}  // namespace hq
