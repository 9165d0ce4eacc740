// The launch extension's command split against arbitrary command texts (UTF-16 units). A text it
// refuses leaves the words untouched; a text it takes gives words without quotes, and those words,
// each written back in double quotes, split into the same words again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_text.h"
#include "platform/extensions/hqels/launch_text.h"

using hq::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char16_t> units = hq::fuzzing::utf16Units(data, size);
  std::string command;
  if (!hq::launchTextToUtf8({units.data(), units.size()}, &command)) return 0;
  require(command.find('\0') == std::string::npos);

  std::vector<std::string> words{"untouched"};
  if (hq::splitCommand(command, &words)) {
    require(words.size() == 1 && words[0] == "untouched");
    return 0;
  }
  require(!words.empty() && !words[0].empty());
  std::string joined;
  for (const std::string& word : words) {
    require(word.find('"') == std::string::npos);
    joined += (joined.empty() ? "\"" : " \"") + word + "\"";
  }
  std::vector<std::string> again;
  require(hq::splitCommand(joined, &again) == nullptr && again == words);
  return 0;
}
