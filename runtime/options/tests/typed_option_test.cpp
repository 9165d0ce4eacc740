/*
 * Drives hqTypedOptionParse over a table of name and value pairs and over a run of failing
 * allocations. Each case starts from a fresh pool and sink, parses one option, then compares the
 * status, the had-value flag, the posted messages and the resulting node rendered as text. A node
 * that was built goes back through hqTypedOptionFree. The pool must end with nothing live on
 * success and failure alike, which is how leaks of half-built nodes show up.
 */
#include "runtime/options/typed_option.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/options/tests/kernel_binding.h"
#include "runtime/options/tests/option_rows.h"
#include "runtime/options/typed_option_set.h"
#include "runtime/testsupport/counting_pool.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq {
namespace {

using testing::CountingPool;
using testing::RecordingSink;

// Each UTF-16 unit is cut to one char, so comparisons hold for ASCII text only.
std::string narrow(const char16_t* text, uint64_t length) { return std::string(text, text + length); }

// NAME, or NAME=<value text> for a node with a value (a Raw value's text comes from its value).
std::string render(const TypedOption* node) {
  std::string out = narrow(node->name, node->nameLength);
  // nameLength leaves out the terminator, so the unit just past it must be the NUL the copy added.
  EXPECT_EQ(node->name[node->nameLength], u'\0');
  for (int32_t i = 0; i < node->valueCount; ++i) {
    const TypedValue* v = node->values[i];
    // For Raw the size is in bytes: 'raw' loses its quotes, is held as 6 bytes and reads back as 3
    // units.
    if (v->kind == HQ_TV_RAW)
      out += "=<" + narrow(static_cast<const char16_t*>(v->value.raw.text), v->value.raw.bytes / 2) + ">";
    else
      out += "=<" + narrow(v->text, v->textLength) + ">";
  }
  return out;
}

// hadValue tells whether a value was taken, not whether it parsed: it is 1 for a port that is out
// of range, and 0 for a flag even when text was given.
struct OptionCase {
  const char16_t* name;
  const char16_t* value;  // null: no value
  uint32_t resolveAlias;
  bool withSink;
  Status status;
  uint32_t hadValue;
  const char* node;               // when the status is 0
  std::vector<uint32_t> postIds;  // messages posted, in order
  const char16_t* postText;       // the first post's text, for the messages with arguments
};

// The status of a missing value depends on the sink: port gives HQ_E_OPT_VALUE_REQUIRED with one
// and HQ_E_OPT_VALUE_MISSING without. Level and data have kinds without a type name, so they
// return the same status but post nothing, and an unknown keyword posts nothing either. LISTENPORT
// becomes Port only when aliases are resolved; otherwise the node keeps the alias row's own
// spelling.
const OptionCase kOptionCases[] = {
    {u"verbose", u"yes", 0, true, HQ_OK, 0, "Verbose", {}, nullptr},
    {u"port", u"8080", 0, true, HQ_OK, 1, "Port=<8080>", {}, nullptr},
    {u"LISTENPORT", u"1", 1, true, HQ_OK, 1, "Port=<1>", {}, nullptr},
    {u"listenport", u"1", 0, true, HQ_OK, 1, "ListenPort=<1>", {}, nullptr},
    {u"name", u"'abc'", 0, true, HQ_OK, 1, "Name=<abc>", {}, nullptr},
    {u"name", u"\"a 'b'\"", 0, true, HQ_OK, 1, "Name=<a 'b'>", {}, nullptr},
    {u"name", u"\"\"", 0, true, HQ_OK, 1, "Name=<>", {}, nullptr},
    {u"name", u"", 0, true, HQ_OK, 1, "Name=<>", {}, nullptr},
    {u"data", u"'raw'", 0, true, HQ_OK, 1, "Data=<raw>", {}, nullptr},
    {u"mode", u"safe", 0, true, HQ_OK, 1, "Mode=<safe>", {}, nullptr},
    {u"name", u"\"", 0, true, HQ_E_OPT_QUOTED_SHORT, 1, nullptr,
     {HQ_E_OPT_QUOTED_SHORT}, nullptr},
    // An unbalanced quote is refused rather than losing the value's last unit.
    {u"name", u"\"abc", 0, true, HQ_E_OPT_QUOTED_SHORT, 1, nullptr,
     {HQ_E_OPT_QUOTED_SHORT}, nullptr},
    {u"name", u"'abc\"", 0, false, HQ_E_OPT_QUOTED_SHORT, 1, nullptr, {}, nullptr},
    {u"port", nullptr, 0, true, HQ_E_OPT_VALUE_REQUIRED, 0, nullptr,
     {HQ_MSG_OPT_VALUE_REQUIRED_TYPED}, u"The option port requires a value of type Integer."},
    {u"key", nullptr, 0, true, HQ_E_OPT_VALUE_REQUIRED, 0, nullptr,
     {HQ_MSG_OPT_VALUE_REQUIRED_TYPED}, u"The option key requires a value of type UUID."},
    {u"Count", nullptr, 0, true, HQ_E_OPT_VALUE_REQUIRED, 0, nullptr,
     {HQ_E_OPT_VALUE_REQUIRED}, u"The option Count needs a value of type Long."},
    {u"mode", nullptr, 0, true, HQ_E_OPT_VALUE_REQUIRED, 0, nullptr,
     {HQ_E_OPT_VALUE_REQUIRED}, u"The option mode needs a value of type Dictionary."},
    {u"level", nullptr, 0, true, HQ_E_OPT_VALUE_REQUIRED, 0, nullptr, {}, nullptr},
    {u"data", nullptr, 0, true, HQ_E_OPT_VALUE_REQUIRED, 0, nullptr, {}, nullptr},
    {u"port", nullptr, 0, false, HQ_E_OPT_VALUE_MISSING, 0, nullptr, {}, nullptr},
    {u"verbose", nullptr, 0, true, HQ_OK, 0, "Verbose", {}, nullptr},
    {u"bogus", u"1", 0, true, HQ_E_OPT_UNKNOWN_KEYWORD, 0, nullptr, {}, nullptr},
    {u"port", u"99999999999", 0, true, HQ_E_OUT_OF_RANGE, 1, nullptr, {HQ_E_OUT_OF_RANGE}, nullptr},
    {u"level", u"loud", 0, true, HQ_E_OPT_BAD_LOG_LEVEL, 1, nullptr,
     {HQ_E_OPT_BAD_LOG_LEVEL}, nullptr},
    {u"key", u"6ba7b810-9dad-11d1-80b4-00c04fd430cX", 0, true, HQ_E_INVALID_ARG, 1, nullptr,
     {HQ_E_INVALID_ARG}, nullptr},
    {u"mode", u"slow", 0, true, HQ_E_OPT_BAD_DICTIONARY_WORD, 1, nullptr,
     {HQ_E_OPT_BAD_DICTIONARY_WORD}, nullptr},
};

// The parse is given no number parser, so the numeric rows depend on the locale service that the
// kernel binding provides.
class TypedOptionParse : public KernelBinding, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(TypedOptionParse, BuildsOneSelfContainedNode) {
  const OptionCase& c = GetParam();
  CountingPool pool;
  RecordingSink sink;
  std::u16string name = c.name;
  std::u16string value = c.value ? c.value : u"";
  uint32_t hadValue = 7;
  // Both outputs start with junk, 7 and a non-null pointer, so the checks below fail unless the
  // parse resets them before any early return.
  TypedOption* node = reinterpret_cast<TypedOption*>(&hadValue);
  Status status = hqTypedOptionParse(nullptr, &pool, kOptionRows, kOptionRowCount, name.data(), name.size(),
                                     c.value ? value.data() : nullptr, value.size(), c.resolveAlias, &hadValue,
                                     &node, c.withSink ? &sink : nullptr);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(hadValue, c.hadValue);
  EXPECT_EQ(sink.ids(), c.postIds);
  for (auto& post : sink.posts) EXPECT_EQ(post.severity, HQ_SEV_ERROR);
  if (c.postText && !sink.posts.empty()) {
    EXPECT_EQ(sink.posts[0].text, c.postText);
  }
  if (status != HQ_OK) {
    EXPECT_EQ(node, nullptr);
    // The caller gets no node to free on failure, so the parse itself must have released every
    // block it took.
    EXPECT_EQ(pool.live(), 0u);
    return;
  }
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(render(node), c.node);
  hqTypedOptionFree(&pool, node);
  EXPECT_EQ(pool.live(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TypedOptionParse, ::testing::ValuesIn(kOptionCases));

// This parse allocates five times: node, name, value array, value and text copy. Failing a later
// allocation in each round stops the build at each of these points, and the loop ends with the
// first parse that succeeds.
TEST_F(KernelBinding, OutOfMemoryAtEveryStepFreesThePartialNode) {
  CountingPool pool;
  for (uint64_t n = 1;; ++n) {
    RecordingSink sink;
    pool.failAllocation(n);
    uint32_t hadValue = 0;
    TypedOption* node = nullptr;
    Status status = hqTypedOptionParse(nullptr, &pool, kOptionRows, kOptionRowCount, u"name", 4, u"'x'", 3, 0,
                                       &hadValue, &node, &sink);
    if (status == HQ_OK) {
      hqTypedOptionFree(&pool, node);
      break;
    }
    EXPECT_EQ(status, HQ_E_NOMEM);
    // Exactly one post is expected even when the text copy fails: parseValue returns that error
    // without posting, and hqTypedOptionParse posts it once for every step.
    EXPECT_EQ(sink.ids(), std::vector<uint32_t>{HQ_E_NOMEM});
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(pool.live(), 0u);
  }
  EXPECT_EQ(pool.live(), 0u);
}

}  // namespace
}  // namespace hq
