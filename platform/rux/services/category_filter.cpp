/*
 * Splits a filter text into trimmed prefixes once, then tests names against them; an empty prefix
 * list admits every name.
 */
#include "platform/rux/services/category_filter.h"

#include "platform/rux/services/service_text.h"
#include "runtime/unicode/case_map.h"

namespace hq::rux {

CategoryFilter::CategoryFilter(std::u16string_view text) {
  while (true) {
    const size_t comma = text.find(u',');
    // After the last comma the search gives npos, and substr then takes the rest. "Rux., ,App."
    // yields "Rux." and "App."; the blank piece is dropped.
    const std::u16string_view prefix = trimBlanks(text.substr(0, comma));
    if (!prefix.empty()) prefixes_.emplace_back(prefix);
    if (comma == std::u16string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}

CategoryFilter CategoryFilter::of(const RuxString* text) {
  if (!text) return CategoryFilter();
  return CategoryFilter(std::u16string_view(text->text(), text->units()));
}

bool CategoryFilter::admits(std::u16string_view name) const {
  if (prefixes_.empty()) return true;
  // The size test comes first so that the comparison never reads past a shorter name.
  for (const std::u16string& prefix : prefixes_)
    if (name.size() >= prefix.size() &&
        hqStrEqualNoCase16(name.data(), prefix.size(), prefix.data(), prefix.size()))
      return true;
  return false;
}

}  // namespace hq::rux
