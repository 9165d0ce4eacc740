/*
 * Checks the conversion between command-line text and call values in both directions, with tables
 * of cases for parseArgument and valueLines, and then the names typeName gives to parameters of
 * the real ServerHatcher class description. The tables hold the edge cases of the text format, so
 * a change to the accepted syntax or to what is printed should show up as a failing row here.
 */
#include "tools/hqcall/argument_text.h"

#include <gtest/gtest.h>

#include "hatcher/class/server_hatcher_desc.h"

namespace hqcall {
namespace {

using namespace hq;
using wire::WireData;
using wire::WireElements;
using Texts = std::vector<std::u16string>;
using Pairs = std::vector<wire::LogConfigPair>;

// Shared by the parsing and the output rows, so lower-case and braced spellings are checked
// against the same value that must print in upper case.
const RuxUuid kId = ruxUuidFromText("94FFCAE4-B10D-41B6-864B-0F89A515BE74");

// The element type matters for array kinds only; the other rows leave it at 0.
RuxParamDesc param(uint32_t kind, uint32_t element = 0) { return {" p=", kind, element}; }

// Decimal numbers must fit the signed type, while hexadecimal ones may use all 32 bits: 2147483648
// is refused, but 0x80047008 is taken as the bit pattern of -2147192824. 0x100000000 needs a 33rd
// bit and is refused.
TEST(HqcallArguments, TextsAreParsedByTheirDescribedKinds) {
  // In the array rows a comma separates elements and a backslash may only precede a comma or
  // another backslash, so a\b and a trailing backslash are refused. Empty text is an array of no
  // elements, yet "a,,b" has an empty one in the middle. Log settings split at the last equals
  // sign: a=b=WARN is the name a=b with the value WARN. A trailing comma there is refused, because
  // the empty element after it has no equals sign.
  struct Case {
    RuxParamDesc param;
    const char* text;
    // Texts and arrays are themselves optional inside WireData, so those rows spell out the inner
    // optional; a bare {} leaves the outer one empty and means refusal.
    std::optional<WireData> value;  // none: refused
  } cases[] = {
      {param(RUX_ARG_BOOL), "true", true},
      {param(RUX_ARG_BOOL), "0", false},
      {param(RUX_ARG_BOOL), "yes", {}},
      {param(RUX_ARG_I32), "-2147483648", int32_t(-2147483647 - 1)},
      {param(RUX_ARG_I32), "+17", int32_t(17)},
      {param(RUX_ARG_I32), "0x80047008", int32_t(0x80047008u)},
      {param(RUX_ARG_I32), "2147483648", {}},
      {param(RUX_ARG_I32), "0x100000000", {}},
      {param(RUX_ARG_I32), "12a", {}},
      {param(RUX_ARG_I32), "", {}},
      {param(RUX_ARG_I32), "+", {}},
      {param(RUX_ARG_I64), "-9223372036854775808", int64_t(INT64_MIN)},
      {param(RUX_ARG_I64), "9223372036854775808", {}},
      {param(RUX_ARG_STRING), "h\xc3\xa9", std::optional<std::u16string>(u"h\u00e9")},
      {param(RUX_ARG_STRING), "", std::optional<std::u16string>(u"")},
      {param(RUX_ARG_STRING), "\xff", {}},
      {param(RUX_ARG_UUID), "94ffcae4-b10d-41b6-864b-0f89a515be74", kId},
      {param(RUX_ARG_UUID), "{94FFCAE4-B10D-41B6-864B-0F89A515BE74}", kId},
      {param(RUX_ARG_UUID), "94FFCAE4B10D-41B6-864B-0F89A515BE74-", {}},
      {param(RUX_ARG_UUID), "94FFCAE4-B10D-41B6-864B-0F89A515BE7", {}},
      {param(RUX_ARG_UUID), "94FFCAE4-B10D-41B6-864B-0F89A515BE7G", {}},
      {param(RUX_ARG_ARRAY, RUX_ARRAY_STRING), "", std::optional<WireElements>(Texts{})},
      {param(RUX_ARG_ARRAY, RUX_ARRAY_STRING), "a,,b",
       std::optional<WireElements>(Texts{u"a", u"", u"b"})},
      {param(RUX_ARG_ARRAY, RUX_ARRAY_STRING), "a\\,b,c\\\\",
       std::optional<WireElements>(Texts{u"a,b", u"c\\"})},
      {param(RUX_ARG_ARRAY, RUX_ARRAY_STRING), "a\\b", {}},
      {param(RUX_ARG_ARRAY, RUX_ARRAY_STRING), "a\\", {}},
      {param(RUX_ARG_ARRAY, RUX_ARRAY_UUID), "94FFCAE4-B10D-41B6-864B-0F89A515BE74",
       std::optional<WireElements>(std::vector{kId})},
      {param(RUX_ARG_ARRAY, RUX_ARRAY_UUID), "94FFCAE4-B10D-41B6-864B-0F89A515BE74,x", {}},
      {param(RUX_ARG_ARRAY, RUX_ARRAY_DATE_TIME), "1.5,2",
       std::optional<WireElements>(std::vector{1.5, 2.0})},
      {param(RUX_ARG_ARRAY, RUX_ARRAY_LOG_CONFIG), "", std::optional<WireElements>(Pairs{})},
      {param(RUX_ARG_ARRAY, RUX_ARRAY_LOG_CONFIG), "App.X=DEBUG,Rux=",
       std::optional<WireElements>(Pairs{{u"App.X", u"DEBUG"}, {u"Rux", u""}})},
      {param(RUX_ARG_ARRAY, RUX_ARRAY_LOG_CONFIG), "a=b=WARN,c\\,d=OFF",
       std::optional<WireElements>(Pairs{{u"a=b", u"WARN"}, {u"c,d", u"OFF"}})},
      {param(RUX_ARG_ARRAY, RUX_ARRAY_LOG_CONFIG), "=INFO",
       std::optional<WireElements>(Pairs{{u"", u"INFO"}})},
      {param(RUX_ARG_ARRAY, RUX_ARRAY_LOG_CONFIG), "App.X", {}},
      {param(RUX_ARG_ARRAY, RUX_ARRAY_LOG_CONFIG), "App.X=DEBUG,", {}},
      {param(RUX_ARG_ARRAY, RUX_ARRAY_LOG_CONFIG), "\xff=DEBUG", {}},
      {param(RUX_ARG_INTERFACE), "null", wire::WireRef{}},
      {param(RUX_ARG_INTERFACE), "7", {}},
  };
  for (const Case& c : cases) {
    // Names the text and type of the row in a failure message, since all rows share the same
    // expectations.
    SCOPED_TRACE(std::string(c.text) + " as " + typeName(c.param));
    // Declared inside the loop so that each row starts fresh: an error left by an earlier row
    // cannot satisfy the check for a message.
    WireData value;
    std::string error;
    EXPECT_EQ(parseArgument(c.param, c.text, &value, &error), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(value, *c.value);
    } else {
      // A refusal must also explain itself; the wording is left open.
      EXPECT_FALSE(error.empty());
    }
  }
}

// A null text still gives one line, an empty one, while a null array gives no lines at all. Log
// settings are joined with an equals sign even when the value is empty, as in "Rux=", which
// matches the form the parser accepts. A null reference shows as "null", and another one as its
// export number and interface identifier.
TEST(HqcallArguments, OutputsShowAsLines) {
  using Lines = std::vector<std::string>;
  struct Case {
    wire::CallValue value;
    Lines lines;
  } cases[] = {
      {{RUX_ARG_BOOL_OUT, true}, {"true"}},
      {{RUX_ARG_I32_OUT, int32_t(-5)}, {"-5"}},
      {{RUX_ARG_DOUBLE_OUT, 0.25}, {"0.25"}},
      {{RUX_ARG_STRING_OUT, std::optional<std::u16string>(u"\u00e9")}, {"\xc3\xa9"}},
      {{RUX_ARG_STRING_OUT, std::optional<std::u16string>()}, {""}},
      {{RUX_ARG_UUID_OUT, kId}, {"94FFCAE4-B10D-41B6-864B-0F89A515BE74"}},
      {{RUX_ARG_ARRAY_OUT, std::optional<WireElements>(Texts{u"a", u"b"})}, {"a", "b"}},
      {{RUX_ARG_ARRAY_OUT, std::optional<WireElements>()}, {}},
      {{RUX_ARG_ARRAY_OUT, std::optional<WireElements>(std::vector{kId})},
       {"94FFCAE4-B10D-41B6-864B-0F89A515BE74"}},
      {{RUX_ARG_ARRAY_OUT, std::optional<WireElements>(Pairs{{u"App", u"INFO"}, {u"Rux", u""}})},
       {"App=INFO", "Rux="}},
      {{RUX_ARG_ARRAY_OUT, std::optional<WireElements>(std::vector<int32_t>{-1, 7})},
       {"-1", "7"}},
      {{RUX_ARG_INTERFACE_OUT, wire::WireRef{}}, {"null"}},
      {{RUX_ARG_INTERFACE_OUT, wire::WireRef{0, 4, kId}},
       {"reference 4 94FFCAE4-B10D-41B6-864B-0F89A515BE74"}},
  };
  for (const Case& c : cases) EXPECT_EQ(valueLines(c.value), c.lines);
}

// The indexes are positions in the real class table, so adding or moving a method or parameter
// ahead of these shifts what is checked.
TEST(HqcallArguments, TheDescribedTypesHaveNames) {
  const RuxMethodDesc& list = kServerHatcherClass.methods[15];  // ListLaunchedServers
  EXPECT_EQ(typeName(list.params[0]), "string");
  EXPECT_EQ(typeName(list.params[1]), "string[]");
  EXPECT_EQ(typeName(list.params[3]), "uuid[]");
  EXPECT_EQ(typeName(kServerHatcherClass.methods[19].params[2]), "date-time[]");
  EXPECT_EQ(typeName(kServerHatcherClass.methods[17].params[1]), "interface");
  RuxUuid parsed{};
  // Goes from identifier to text and back. ASSERT stops the test on a failed parse, as the
  // comparison after it would then say nothing useful.
  ASSERT_TRUE(parseUuid(uuidText(kServerHatcherClass.clsid), &parsed));
  EXPECT_EQ(parsed, kServerHatcherClass.clsid);
  // The round trip alone would also pass with lower-case digits, so the exact text is pinned as
  // well.
  EXPECT_EQ(uuidText(kServerHatcherClass.clsid), "AB42B92B-CE51-11E8-8444-005056B2EAFC");
}

}  // namespace
}  // namespace hqcall
