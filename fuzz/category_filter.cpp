// The name filter of information categories and of the appender view against arbitrary texts:
// the first byte splits the rest into a filter and a name (UTF-16 units). A filter with no entry
// admits everything; a name admitted stays admitted with anything after it and in another case
// of its ASCII letters; each entry admits a name equal to it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_text.h"
#include "platform/rux/services/category_filter.h"

using hq::fuzzing::require;

namespace {

std::u16string flipAsciiCase(std::u16string text) {
  for (char16_t& unit : text)
    if ((unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z')) unit ^= 0x20;
  return text;
}

std::u16string_view trimmed(std::u16string_view text) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<char16_t> units = hq::fuzzing::utf16Units(data + 1, size - 1);
  const size_t split = units.empty() ? 0 : data[0] % (units.size() + 1);
  const std::u16string filterText(units.begin(), units.begin() + split);
  const std::u16string name(units.begin() + split, units.end());
  const hq::rux::CategoryFilter filter(filterText);

  bool anyEntry = false;
  for (size_t begin = 0; begin <= filterText.size();) {
    size_t comma = filterText.find(u',', begin);
    if (comma == std::u16string::npos) comma = filterText.size();
    std::u16string_view entry = trimmed(std::u16string_view(filterText).substr(begin, comma - begin));
    anyEntry |= !entry.empty();
    if (!entry.empty()) require(filter.admits(entry));
    begin = comma + 1;
  }
  require(filter.admitsAll() == !anyEntry);
  const bool admitted = filter.admits(name);
  if (filter.admitsAll()) require(admitted);
  require(filter.admits(flipAsciiCase(name)) == admitted);
  if (admitted) require(filter.admits(name + u"\u00e9.tail"));
  return 0;
}
