// The texts of a launch request as the system takes them: UTF-8, and the command split into its
// words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hq {

// UTF-16 to UTF-8. False for text that is not well-formed (a lone surrogate) or holds U+0000,
// which no argument or environment entry can carry.
bool launchTextToUtf8(std::u16string_view text, std::string* out);

// Splits a command into words: blanks (spaces and tabs) separate words; a double quote begins or
// ends a stretch in which blanks belong to the word, and is itself dropped ("" is an empty word);
// no other character is special. Null (with *words untouched) when the command is valid; else
// what is wrong with it: an unclosed quote, or no word at all.
const char* splitCommand(std::string_view command, std::vector<std::string>* words);

}  // namespace hq
