// A grid job's argument text split into argv against arbitrary texts (UTF-16 units): a refused
// text leaves the words untouched; the words of a text it takes hold no double quote, and those
// words, each written back in double quotes, split into the same words again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_text.h"
#include "platform/extensions/hqegrid/job_plan.h"
#include "platform/extensions/hqels/launch_text.h"

using hq::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char16_t> units = hq::fuzzing::utf16Units(data, size);
  std::string text;
  if (!hq::launchTextToUtf8({units.data(), units.size()}, &text)) return 0;
  std::vector<std::string> words{"untouched"};
  if (hq::splitArgumentText(text, &words)) {
    require(words.size() == 1 && words[0] == "untouched");
    return 0;
  }
  std::string joined;
  for (const std::string& word : words) {
    require(word.find('"') == std::string::npos);
    joined += (joined.empty() ? "\"" : " \"") + word + "\"";
  }
  std::vector<std::string> again;
  require(hq::splitArgumentText(joined, &again) == nullptr && again == words);
  return 0;
}
