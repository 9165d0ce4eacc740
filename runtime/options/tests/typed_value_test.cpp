/*
 * Checks hqTypedValueParse alone, without the option node around it. Each case builds a one-off
 * keyword row, parses a text against it and compares the status, the kind and the value, which
 * held() turns into a short string so that one table can cover all kinds. A second table covers
 * dictionary rows, where the matched word decides kind and id. The last tests cover where the
 * number locale comes from and who releases it.
 */
#include "runtime/options/typed_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "runtime/options/keyword_table.h"
#include "runtime/options/tests/kernel_binding.h"

namespace hq {
namespace {

// What a parsed value holds, as text: the member its kind uses.
std::string held(const TypedValue& v) {
  std::ostringstream out;
  switch (v.kind) {
    case HQ_TV_INTEGER:
    case HQ_TV_LONG: out << "i32 " << v.value.i32; break;
    case HQ_TV_SHORT: out << "i16 " << v.value.i16; break;
    case HQ_TV_FLOAT: out << "f32 " << v.value.f32; break;
    case HQ_TV_DOUBLE: out << "f64 " << v.value.f64; break;
    // Shows the byte count, then the text length, with "text" between them if the text field is
    // still set. "raw 6 0" for abc thus proves 3 units became 6 bytes and the text field was
    // cleared.
    case HQ_TV_RAW: out << "raw " << v.value.raw.bytes << (v.text ? " text" : "") << " " << v.textLength; break;
    case HQ_TV_STRING: out << "text " << v.textLength; break;
    case HQ_TV_BOOLEAN: out << "bool " << int(v.value.boolean); break;
    // Only the first group and the last byte are shown, both in hex. The byte is widened to int so
    // that it prints as a number and not as a character.
    case HQ_TV_UUID: out << "uuid " << std::hex << v.value.uuid.data1 << " " << int(v.value.uuid.data4[7]); break;
    case HQ_TV_LOGLEVEL: out << "level " << v.value.logLevel; break;
    case HQ_TV_FLAG: out << "flag"; break;
    default: out << "kind " << v.kind;
  }
  return out.str();
}

// parsedKind is 0 where the parse fails before setting a kind, as a malformed UUID does; numbers
// and log levels set theirs first, so the kind survives a failure. held is null where a failure
// leaves no value worth comparing.
struct ValueCase {
  uint32_t kind;
  const char16_t* text;
  Status status;
  uint32_t parsedKind;
  const char* held;  // when the kind is set
};

// Number limits keep the low bits; booleans take TRUE, YES, ON caselessly and exactly "1".
const ValueCase kValueCases[] = {
    {HQ_TV_INTEGER, u"42", HQ_OK, HQ_TV_INTEGER, "i32 42"},
    {HQ_TV_INTEGER, u"-2147483648", HQ_OK, HQ_TV_INTEGER, "i32 -2147483648"},
    {HQ_TV_INTEGER, u"2147483648", HQ_E_OUT_OF_RANGE, HQ_TV_INTEGER, "i32 -2147483648"},
    {HQ_TV_INTEGER, u"4294967297", HQ_E_OUT_OF_RANGE, HQ_TV_INTEGER, "i32 1"},
    {HQ_TV_INTEGER, u"12x", HQ_E_INVALID_ARG, HQ_TV_INTEGER, "i32 0"},
    {HQ_TV_INTEGER, u"", HQ_E_INVALID_ARG, HQ_TV_INTEGER, "i32 0"},
    {HQ_TV_LONG, u"2147483647", HQ_OK, HQ_TV_LONG, "i32 2147483647"},
    {HQ_TV_LONG, u"-2147483649", HQ_E_OUT_OF_RANGE, HQ_TV_LONG, "i32 2147483647"},
    {HQ_TV_SHORT, u"-32768", HQ_OK, HQ_TV_SHORT, "i16 -32768"},
    {HQ_TV_SHORT, u"32768", HQ_E_OUT_OF_RANGE, HQ_TV_SHORT, "i16 -32768"},
    {HQ_TV_SHORT, u"65537", HQ_E_OUT_OF_RANGE, HQ_TV_SHORT, "i16 1"},
    {HQ_TV_FLOAT, u"1.5", HQ_OK, HQ_TV_FLOAT, "f32 1.5"},
    {HQ_TV_FLOAT, u"1e300", HQ_OK, HQ_TV_FLOAT, "f32 inf"},
    {HQ_TV_DOUBLE, u"2.25", HQ_OK, HQ_TV_DOUBLE, "f64 2.25"},
    {HQ_TV_DOUBLE, u"two", HQ_E_INVALID_ARG, HQ_TV_DOUBLE, "f64 0"},
    {HQ_TV_RAW, u"abc", HQ_OK, HQ_TV_RAW, "raw 6 0"},
    {HQ_TV_STRING, u"Hello", HQ_OK, HQ_TV_STRING, "text 5"},
    {0, u"Hello", HQ_OK, HQ_TV_STRING, "text 5"},
    {13, u"Hello", HQ_OK, HQ_TV_STRING, "text 5"},
    {HQ_TV_BOOLEAN, u"TRUE", HQ_OK, HQ_TV_BOOLEAN, "bool 1"},
    {HQ_TV_BOOLEAN, u"yes", HQ_OK, HQ_TV_BOOLEAN, "bool 1"},
    {HQ_TV_BOOLEAN, u"On", HQ_OK, HQ_TV_BOOLEAN, "bool 1"},
    {HQ_TV_BOOLEAN, u"1", HQ_OK, HQ_TV_BOOLEAN, "bool 1"},
    {HQ_TV_BOOLEAN, u"no", HQ_OK, HQ_TV_BOOLEAN, "bool 0"},
    {HQ_TV_BOOLEAN, u"2", HQ_OK, HQ_TV_BOOLEAN, "bool 0"},
    {HQ_TV_BOOLEAN, u"", HQ_OK, HQ_TV_BOOLEAN, "bool 0"},
    {HQ_TV_BOOLEAN, u"true ", HQ_OK, HQ_TV_BOOLEAN, "bool 0"},
    {HQ_TV_BOOLEAN, u"01", HQ_OK, HQ_TV_BOOLEAN, "bool 0"},
    {HQ_TV_UUID, u"6ba7b810-9dad-11d1-80b4-00c04fd430c8", HQ_OK, HQ_TV_UUID, "uuid 6ba7b810 c8"},
    {HQ_TV_UUID, u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", HQ_OK, HQ_TV_UUID, "uuid 6ba7b810 c8"},
    {HQ_TV_UUID, u"6ba7b810x9dad-11d1-80b4-00c04fd430c8", HQ_E_INVALID_ARG, 0, nullptr},
    {HQ_TV_UUID, u"6ba7b810-9dad-11d1-80b4-00c04fd430c", HQ_E_INVALID_ARG, 0, nullptr},
    {HQ_TV_UUID, u"6ba7b81g-9dad-11d1-80b4-00c04fd430c8", HQ_E_INVALID_ARG, 0, nullptr},
    {HQ_TV_LOGLEVEL, u"warn", HQ_OK, HQ_TV_LOGLEVEL, "level 5"},
    {HQ_TV_LOGLEVEL, u"Trace", HQ_OK, HQ_TV_LOGLEVEL, "level 2"},
    {HQ_TV_LOGLEVEL, u"NULL", HQ_OK, HQ_TV_LOGLEVEL, "level 0"},
    {HQ_TV_LOGLEVEL, u"off", HQ_OK, HQ_TV_LOGLEVEL, "level 8"},
    {HQ_TV_LOGLEVEL, u"Warning", HQ_E_OPT_BAD_LOG_LEVEL, HQ_TV_LOGLEVEL, nullptr},
    {HQ_TV_LOGLEVEL, u"", HQ_E_OPT_BAD_LOG_LEVEL, HQ_TV_LOGLEVEL, nullptr},
    {HQ_TV_LOGLEVEL, u"ab", HQ_E_OPT_BAD_LOG_LEVEL, HQ_TV_LOGLEVEL, nullptr},
    {HQ_TV_FLAG, u"anything", HQ_OK, HQ_TV_FLAG, "flag"},
};

class TypedValueParse : public KernelBinding, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(TypedValueParse, ParsesByTheRowKind) {
  const ValueCase& c = GetParam();
  // A minimal row: name K of length 1, id 1, the kind under test, primary, and no nested words.
  KeywordRow row{u"K", 1, 1, c.kind, 1, nullptr, 0};
  std::u16string text = c.text;
  TypedValue value;
  // A failed integer parse leaves the value untouched, so "12x" can expect "i32 0" only because
  // the memory was zeroed first.
  std::memset(&value, 0, sizeof value);
  // The size is passed in bytes, two for each UTF-16 unit.
  EXPECT_EQ(hqTypedValueParse(nullptr, &row, 0, text.data(), text.size() * 2, &value), c.status);
  EXPECT_EQ(value.kind, c.parsedKind);
  if (c.held) {
    // Out-of-range numbers are compared too: 4294967297 is 2^32 + 1, so its low 32 bits hold 1,
    // and 65537 leaves 1 in a Short.
    EXPECT_EQ(held(value), c.held);
  }
  if (value.kind != HQ_TV_RAW) {
    // The parse borrows the text instead of copying it, so the very same pointer must come back,
    // even after a failure.
    EXPECT_EQ(value.text, text.data());
    EXPECT_EQ(value.textLength, text.size());
  } else {
    EXPECT_EQ(value.value.raw.text, text.data());
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TypedValueParse, ::testing::ValuesIn(kValueCases));

// The words 0, 40 and 128 of a dictionary row; each word is an Integer row with id 1.
const KeywordRow kSizeWords[] = {
    {u"0", 1, 1, HQ_TV_INTEGER, 1, nullptr, 0},
    {u"40", 2, 1, HQ_TV_INTEGER, 1, nullptr, 0},
    {u"128", 3, 1, HQ_TV_INTEGER, 1, nullptr, 0},
};
// The two ids differ from each other and from the dictionary row's own id 3, so a subId of 8 can
// only come from the word Safe.
const KeywordRow kModeWords[] = {
    {u"Fast", 4, 7, HQ_TV_STRING, 1, nullptr, 0},
    {u"Safe", 4, 8, HQ_TV_STRING, 1, nullptr, 0},
};

// subId is the id of the matched word, and held is null where no word matches.
struct DictionaryCase {
  const KeywordRow* words;
  int32_t wordCount;
  uint32_t exactCase;
  const char16_t* text;
  Status status;
  uint32_t kind;
  uint32_t subId;
  const char* held;
};

// The text is matched first and then parsed by the word's kind: 128 finds the third size word, an
// Integer row, and yields i32 128 with id 1. SAFE finds Safe only while exactCase is 0. A
// wordCount of 0 matches nothing, although the words pointer is set.
const DictionaryCase kDictionaryCases[] = {
    {kSizeWords, 3, 0, u"128", HQ_OK, HQ_TV_INTEGER, 1, "i32 128"},
    {kSizeWords, 3, 0, u"64", HQ_E_OPT_BAD_DICTIONARY_WORD, 0, 0, nullptr},
    {kModeWords, 2, 0, u"SAFE", HQ_OK, HQ_TV_STRING, 8, "text 4"},
    {kModeWords, 2, 1, u"SAFE", HQ_E_OPT_BAD_DICTIONARY_WORD, 0, 0, nullptr},
    {kModeWords, 0, 0, u"Fast", HQ_E_OPT_BAD_DICTIONARY_WORD, 0, 0, nullptr},
};

class DictionaryParse : public KernelBinding, public ::testing::WithParamInterface<DictionaryCase> {};

TEST_P(DictionaryParse, TakesTheMatchedWordsKindAndId) {
  const DictionaryCase& c = GetParam();
  KeywordRow row{u"Size", 4, 3, HQ_TV_DICTIONARY, 1, c.words, c.wordCount};
  std::u16string text = c.text;
  TypedValue value{};
  // Starts at a value no word has, so the expected 0 after a failed match proves that the parse
  // cleared it.
  value.subId = 99;
  EXPECT_EQ(hqTypedValueParse(nullptr, &row, c.exactCase, text.data(), text.size() * 2, &value), c.status);
  EXPECT_EQ(value.kind, c.kind);
  EXPECT_EQ(value.subId, c.subId);
  if (c.held) {
    EXPECT_EQ(held(value), c.held);
  }
}

INSTANTIATE_TEST_SUITE_P(Words, DictionaryParse, ::testing::ValuesIn(kDictionaryCases));

// The locale is looked up only when a number has to be parsed. With the kernel unbound an Integer
// therefore fails, while a Boolean, which needs no locale, still succeeds.
TEST_F(KernelBinding, NumbersNeedALocaleWhenNoneIsGiven) {
  KeywordRow integer{u"K", 1, 1, HQ_TV_INTEGER, 1, nullptr, 0};
  KeywordRow boolean{u"B", 1, 2, HQ_TV_BOOLEAN, 1, nullptr, 0};
  TypedValue value{};
  unbind();
  EXPECT_EQ(hqTypedValueParse(nullptr, &integer, 0, u"7", 2, &value), HQ_E_LOCALE_NOT_FOUND);
  EXPECT_EQ(hqTypedValueParse(nullptr, &boolean, 0, u"on", 4, &value), HQ_OK);
  EXPECT_EQ(value.value.boolean, 1);
}

// A locale the caller gives is used and left open.
class CountingLocale final : public Locale {
 public:
  // Only counts the call, because the object lives on the test's stack and must not be destroyed
  // here.
  void release() override { ++released; }
  Status parseFloat(const char16_t*, uint64_t, double* out, uint64_t*) override {
    *out = 0.5;
    return HQ_OK;
  }
  // Ignores the text and answers 77, so the result shows which locale did the parsing.
  Status parseInteger(const char16_t*, uint64_t, uint32_t, int64_t* out, uint64_t*) override {
    ++integers;
    *out = 77;
    return HQ_OK;
  }
  int released = 0;
  int integers = 0;
};

// "x" is no number, so 77 can come only from the given locale. No kernel binding is needed, since
// the service is not asked when the caller brings a locale.
TEST(TypedValueLocale, TheCallersLocaleIsUsedAndNotReleased) {
  CountingLocale locale;
  KeywordRow row{u"K", 1, 1, HQ_TV_SHORT, 1, nullptr, 0};
  TypedValue value{};
  EXPECT_EQ(hqTypedValueParse(&locale, &row, 0, u"x", 2, &value), HQ_OK);
  EXPECT_EQ(value.value.i16, 77);
  EXPECT_EQ(locale.integers, 1);
  EXPECT_EQ(locale.released, 0);
}

}  // namespace
}  // namespace hq
