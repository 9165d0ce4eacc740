// The name filter of an information category (UseCategory) and of the server appender's view:
// a caller's text that says which names to show.
//
// An empty text, or one of blanks only, admits every name. Otherwise the text is a list of name
// prefixes separated by commas; each is trimmed of blanks (U+0020) at both ends, and entries left
// empty are ignored. A name passes when it begins with one of the prefixes, compared without
// regard to case (the built-in case table, so the answer never depends on a national-language
// service). "Rux., App.ServerHatcher" admits "rux.ServerState" and "App.ServerHatcher.Refresh".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hq/rux_data.h"

namespace hq::rux {

class CategoryFilter {
 public:
  CategoryFilter() = default;  // admits every name
  explicit CategoryFilter(std::u16string_view text);
  // A null string admits every name, as an empty one does.
  static CategoryFilter of(const RuxString* text);

  bool admitsAll() const { return prefixes_.empty(); }
  bool admits(std::u16string_view name) const;

 private:
  std::vector<std::u16string> prefixes_;
};

}  // namespace hq::rux
