/*
 * Keeps host names in first-seen order, skipping empty names and repeats that differ only in case,
 * and converts them to and from comma-separated text. Splitting goes through add, so "a,,B,A"
 * yields a and B.
 */
#include "algorithms/pickgrid/grid_choice.h"
#include "runtime/unicode/case_map.h"

namespace hq {

void GridHostList::add(std::u16string_view name) {
  if (name.empty()) return;
  for (const std::u16string& known : names_)
    if (hqStrEqualNoCase16(known.data(), known.size(), name.data(), name.size())) return;
  names_.emplace_back(name);
}

GridHostList GridHostList::split(std::u16string_view joined) {
  GridHostList list;
  while (!joined.empty()) {
    const size_t comma = joined.find(u',');
    list.add(joined.substr(0, comma));
    // The last name has no comma after it; npos + 1 would wrap to 0, remove nothing and loop
    // forever.
    if (comma == std::u16string_view::npos) break;
    joined.remove_prefix(comma + 1);
  }
  return list;
}

std::u16string GridHostList::joined() const {
  std::u16string text;
  for (const std::u16string& name : names_) {
    if (!text.empty()) text.push_back(u',');
    text.append(name);
  }
  return text;
}

}  // namespace hq
