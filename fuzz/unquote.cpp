// Unquoting of configuration values against arbitrary texts: it never writes past the text, a
// text it does not unquote is left as it was, and an unquoted one ends in a NUL and is shorter by
// at least the two quotes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_text.h"
#include "fuzz/fuzz_pool.h"
#include "runtime/textutil/text_edit.h"

using hq::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char16_t> text = hq::fuzzing::utf16Units(data, size);
  const std::vector<char16_t> before = text;
  uint64_t length = hq::hqStrUnquote16(text.data(), text.size());
  if (length == text.size()) {
    require(text == before);
    return 0;
  }
  require(length + 2 <= before.size() && text[length] == 0);
  require(before.front() == before.back() && (before.front() == u'"' || before.front() == u'\''));
  // Each output unit is an inner unit; every quote in the output stood doubled in the input.
  size_t quotes = 0;
  for (uint64_t i = 0; i < length; ++i) quotes += text[i] == before.front();
  require(before.size() - 2 - length <= quotes);
  return 0;
}
