// The command split and the text rules of a launch: what becomes argv, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/extensions/hqels/launch_text.h"

namespace hq {
namespace {

TEST(SplitCommand, WordsAsTheDocumentedRuleMakesThem) {
  // Blanks and tabs part words, and double quotes only suspend that: a"b c"d is one word, ab cd,
  // and "" is an empty word. Single quotes, backslash, $ and ; are plain characters, so 'a b'
  // falls into two words.
  const struct {
    const char* command;
    std::vector<std::string> words;
  } kCases[] = {
      {"bin/hqserver", {"bin/hqserver"}},
      {"  bin/hqserver \t --kind  workspace ", {"bin/hqserver", "--kind", "workspace"}},
      {"\"/opt/my server/run\" a", {"/opt/my server/run", "a"}},
      {"run a\"b c\"d", {"run", "ab cd"}},
      {"run \"\" x", {"run", "", "x"}},
      // Nothing a shell would read is special here.
      {"run $HOME;rm -rf / `id` 'a b' \\ |", {"run", "$HOME;rm", "-rf", "/", "`id`", "'a", "b'", "\\", "|"}},
  };
  for (const auto& row : kCases) {
    std::vector<std::string> words;
    EXPECT_EQ(splitCommand(row.command, &words), nullptr) << row.command;
    EXPECT_EQ(words, row.words) << row.command;
  }
}

TEST(SplitCommand, RefusesWhatNamesNoProgram) {
  // An empty word is fine as an argument but not in first place, where it would be the program.
  for (const char* command : {"", "   \t", "\"\" arg", "run \"unclosed"}) {
    // A refused command must leave the caller's list as it was, hence the word put in beforehand.
    std::vector<std::string> words{"kept"};
    EXPECT_NE(splitCommand(command, &words), nullptr) << command;
    EXPECT_EQ(words, std::vector<std::string>{"kept"}) << command;
  }
}

TEST(LaunchText, Utf8OrRefused) {
  std::string out;
  EXPECT_TRUE(launchTextToUtf8(u"caf\u00e9 \u20ac \U0001F600", &out));
  EXPECT_EQ(out, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
  // The length 3 keeps the NUL inside the string. The others are halves of surrogate pairs: a high
  // one alone, a low one first, and a high one at the very end, where no unit follows to complete
  // it.
  for (std::u16string bad : {std::u16string(u"a\0b", 3), std::u16string(1, char16_t(0xD800)),
                             std::u16string(1, char16_t(0xDC00)) + u"x", std::u16string(u"x") + char16_t(0xD83D)})
    EXPECT_FALSE(launchTextToUtf8(bad, &out));
}

}  // namespace
}  // namespace hq
