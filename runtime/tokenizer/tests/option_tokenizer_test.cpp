/*
 * Runs hqOptTokenize over UTF-16 lines and compares the resulting linked list, flattened to one
 * string by render, with the expected text. The fixture owns the list head and the counting pool,
 * so a test can call tokenize repeatedly to extend one list, and the destructor gives the nodes
 * back to the pool they came from. The success table expects the whole text to be consumed; the
 * error table starts from a list holding X and expects that list and the live block count to be
 * unchanged. The remaining tests cover prepending, empty input and allocation failures.
 */
#include "runtime/tokenizer/option_token.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/testsupport/counting_pool.h"

namespace hq {
namespace {

using testing::CountingPool;

// Each unit is converted to char by itself, with no UTF-8 encoding, so the expected texts have to
// stay in ASCII.
std::string narrow(const char16_t* text, size_t length) { return std::string(text, text + length); }

// A list as text: NAME, or NAME=<v>|<v> with the group's opener ahead of the values and each
// quoted value led by its quote; nodes separated by " ; ".
std::string render(const OptionToken* list) {
  std::string out;
  for (const OptionToken* node = list; node; node = node->next) {
    if (!out.empty()) out += " ; ";
    // The length excludes the terminator, so a name's buffer holds nameLength + 1 units. This is
    // EXPECT because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(node->name[node->nameLength], u'\0');
    out += narrow(node->name, node->nameLength);
    if (node->valueCount == 0) continue;
    out += "=";
    if (node->groupOpener) out += static_cast<char>(node->groupOpener);
    for (int32_t i = 0; i < node->valueCount; ++i) {
      const OptionTokenValue& value = node->values[i];
      EXPECT_EQ(value.text[value.length], u'\0');
      if (i) out += "|";
      if (value.quote) out += static_cast<char>(value.quote);
      out += "<" + narrow(value.text, value.length) + ">";
    }
  }
  return out;
}

class OptionTokenizer : public ::testing::Test {
 protected:
  // This body runs before the members are destroyed, so the pool is still alive when the nodes go
  // back to it.
  ~OptionTokenizer() override { hqOptTokListFree(list, &pool); }

  // The count goes in as the text's size and comes back as the units consumed, or as the stopping
  // offset after an error; it is copied out whatever the status.
  Status tokenize(const std::u16string& text, uint32_t flags, uint32_t* length = nullptr) {
    uint32_t units = static_cast<uint32_t>(text.size());
    Status status = hqOptTokenize(&list, text.data(), &units, flags, &pool);
    if (length) *length = units;
    return status;
  }

  CountingPool pool;
  OptionToken* list = nullptr;
};

// The tokens are in render's format: g=(a) is expected as G=(<a>, with the opener printed once and
// the closer not at all.
struct SplitCase {
  const char16_t* text;
  uint32_t flags;
  const char* tokens;
};

// Several rows differ in one rule only. Blanks and commas both separate group items and empty
// items vanish, so (a, b,,c ,) gives three values, while a quoted closer is a value like any
// other. With HQ_OPTTOK_NO_BRACE_GROUP the brace is plain text, so the blank in {x y} ends the
// value and Y} becomes a name.
const SplitCase kSplitCases[] = {
    {u"alpha beta", 0, "ALPHA ; BETA"},
    {u"name = value next", 0, "NAME=<value> ; NEXT"},
    {u"g=(a, b,,c ,)", 0, "G=(<a>|<b>|<c>"},
    {u"g=[ ,a b]", 0, "G=[<a>|<b>"},
    {u"g={x y} z", 0, "G={<x>|<y> ; Z"},
    {u"q=\"it's a b\"", 0, "Q=\"<it's a b>"},
    {u"q='say \"hi\"'", 0, "Q='<say \"hi\">"},
    {u"g=(x \")\" y)", 0, "G=(<x>|\"<)>|<y>"},
    {u"g=(a)", 0, "G=(<a>"},
    {u"g=(a,)", 0, "G=(<a,>"},  // a lone item keeps its trailing comma
    {u"p=a,b(c)]", 0, "P=<a,b(c)]>"},
    {u"b={x y}", HQ_OPTTOK_NO_BRACE_GROUP, "B=<{x> ; Y}"},
    {u"\"a=1 b\"", 0, "A=<1> ; B"},
    {u"'a=1'", 0, "A=<1>"},
    {u"\"\"", 0, ""},
    {u"   ", 0, ""},
    {u"Mixed=Case", HQ_OPTTOK_KEEP_CASE, "Mixed=<Case>"},
    {u"Mixed=Case", 0, "MIXED=<Case>"},
    {u"a\tb=1", 0, "A\tB=<1>"},
    {u"cmd  -x \"y z\" ", HQ_OPTTOK_REST_IS_VALUE, "CMD=< -x \"y z\" >"},
    {u"cmd=a b", HQ_OPTTOK_REST_IS_VALUE, "CMD=<a b>"},
    {u"cmd", HQ_OPTTOK_REST_IS_VALUE, "CMD"},
};

// OptionTokenizer already derives from Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class OptionTokenizerSplit : public OptionTokenizer, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(OptionTokenizerSplit, GivesOneNodePerName) {
  uint32_t length = 0;
  ASSERT_EQ(tokenize(GetParam().text, GetParam().flags, &length), HQ_OK);
  EXPECT_EQ(render(list), GetParam().tokens);
  // The count covers quotes and blanks that yield no node: 'a=1' reports 5 and three blanks report
  // 3.
  EXPECT_EQ(length, std::u16string(GetParam().text).size());
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionTokenizerSplit, ::testing::ValuesIn(kSplitCases));

struct ErrorCase {
  const char16_t* text;
  uint32_t flags;
  Status status;
  uint32_t stoppedAt;
};

// An offending unit stops the scan at its own index, as the inner opener of a=(b (c)) does at 5.
// Running out of text stops it at the text's length, as a=(b c does at 6.
const ErrorCase kErrorCases[] = {
    {u"a=(b (c))", 0, HQ_E_TOK_NESTED_GROUP, 5},
    {u"a=()", 0, HQ_E_TOK_EMPTY_GROUP, 3},
    {u"a=( , )", 0, HQ_E_TOK_EMPTY_GROUP, 6},
    {u"a=(b c", 0, HQ_E_TOK_UNCLOSED_GROUP, 6},
    {u"a=(b ] c)", 0, HQ_E_TOK_UNCLOSED_GROUP, 5},
    {u"a=(b \"c)", 0, HQ_E_TOK_UNCLOSED_GROUP, 8},  // the closer is inside a quoted run
    {u"a={b c", 0, HQ_E_TOK_UNCLOSED_GROUP, 6},
    {u"=x", 0, HQ_E_TOK_MISSING_NAME, 0},
    {u"a=)", 0, HQ_E_TOK_UNEXPECTED_CLOSER, 2},
    {u"a=,b", 0, HQ_E_TOK_UNEXPECTED_COMMA, 2},
    {u"a=", 0, HQ_E_TOK_EMPTY, 2},
    {u"a=   ", 0, HQ_E_TOK_EMPTY, 5},
    {u"a=( ", 0, HQ_E_TOK_EMPTY, 4},
    {u"a=\"b", 0, HQ_E_TOK_DOUBLE_QUOTE, 4},
    {u"a='b", 0, HQ_E_TOK_SINGLE_QUOTE, 4},
    {u"x y a=(b", 0, HQ_E_TOK_UNCLOSED_GROUP, 8},  // the nodes made before the error go too
    // Whole-text quotes that do not pair leave the length as it was.
    {u"\"a=b", 0, HQ_E_TOK_DOUBLE_QUOTE, 4},
    {u"\"", 0, HQ_E_TOK_DOUBLE_QUOTE, 1},
    {u"'a \"", 0, HQ_E_TOK_SINGLE_QUOTE, 4},
};

class OptionTokenizerError : public OptionTokenizer, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(OptionTokenizerError, LeavesTheListAsItWasAndTellsWhereItStopped) {
  // The list starts non-empty so that a failed call which dropped or altered earlier nodes would
  // show.
  ASSERT_EQ(tokenize(u"X", 0), HQ_OK);
  size_t blocks = pool.live();
  uint32_t length = 0;
  EXPECT_EQ(tokenize(GetParam().text, GetParam().flags, &length), GetParam().status);
  EXPECT_EQ(length, GetParam().stoppedAt);
  EXPECT_EQ(render(list), "X");
  EXPECT_EQ(pool.live(), blocks);
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionTokenizerError, ::testing::ValuesIn(kErrorCases));

TEST_F(OptionTokenizer, PrependPutsTheBatchReversedInFront) {
  ASSERT_EQ(tokenize(u"X", 0), HQ_OK);
  // Each new node goes to the head in turn: A before X, then B before A, then C before B. The next
  // call, without the flag, adds at the tail.
  ASSERT_EQ(tokenize(u"A B C", HQ_OPTTOK_PREPEND), HQ_OK);
  EXPECT_EQ(render(list), "C ; B ; A ; X");
  ASSERT_EQ(tokenize(u"D E", 0), HQ_OK);
  EXPECT_EQ(render(list), "C ; B ; A ; X ; D ; E");
}

TEST_F(OptionTokenizer, NothingToDoForNoTextOrNoLength) {
  uint32_t length = 0;
  EXPECT_EQ(hqOptTokenize(&list, u"A", &length, 0, &pool), HQ_OK);
  length = 1;
  EXPECT_EQ(hqOptTokenize(&list, nullptr, &length, 0, &pool), HQ_OK);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(pool.live(), 0u);
}

// Every allocation of a rich line fails in turn: each failure gives HQ_E_NOMEM and leaves nothing.
TEST_F(OptionTokenizer, OutOfMemoryAnywhereLeavesNothingBehind) {
  ASSERT_EQ(tokenize(u"X", 0), HQ_OK);
  size_t blocks = pool.live();
  const std::u16string line = u"a b=1 c=(x, 'y z', w) d=\"q\"";
  // The loop has no upper bound: it ends at the first n for which the whole line succeeds. Each
  // failed round must leave just X, since the next round starts from the same list.
  for (uint64_t n = 1;; ++n) {
    pool.failAllocation(n);
    Status status = tokenize(line, 0);
    if (status == HQ_OK) break;
    // This has to be ASSERT, because with EXPECT a persistent wrong status would keep the loop
    // running forever.
    ASSERT_EQ(status, HQ_E_NOMEM) << n;
    EXPECT_EQ(render(list), "X");
    EXPECT_EQ(pool.live(), blocks);
  }
  pool.failAllocation(0);
  EXPECT_EQ(render(list), "X ; A ; B=<1> ; C=(<x>|'<y z>|<w> ; D=\"<q>");
}

}  // namespace
}  // namespace hq
