/*
 * Turns request text into UTF-8 and cuts a command into words in one pass, handing the words out
 * only when the whole command is valid.
 */
#include "platform/extensions/hqels/launch_text.h"

#include "platform/extensions/hqfileio/utf8_text.h"

namespace hq {

bool launchTextToUtf8(std::u16string_view text, std::string* out) {
  out->clear();
  return text.find(u'\0') == std::u16string_view::npos && fileio::utf8FromUtf16(text, *out);
}

const char* splitCommand(std::string_view command, std::vector<std::string>* words) {
  std::vector<std::string> found;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (char c : command) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (inWord) found.push_back(std::move(word));
      // The move leaves word in an unspecified state, so it is cleared before reuse.
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (quoted) return "a double quote is not closed";
  if (inWord) found.push_back(std::move(word));
  // A first word of "" is refused as well, since it would be the program.
  if (found.empty() || found.front().empty()) return "it names no program";
  *words = std::move(found);
  return nullptr;
}

}  // namespace hq
