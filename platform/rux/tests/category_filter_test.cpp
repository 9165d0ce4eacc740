/*
 * Tests the filter that admits category names by a comma-separated list of prefixes. A table pairs
 * filter texts with names, and a second test checks when a filter counts as admitting everything.
 */
#include "platform/rux/services/category_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace hq {
namespace {

struct FilterCase {
  const char* label;
  std::u16string filter;
  std::u16string name;
  bool admitted;
};

// Entries lose their outer blanks and empty ones drop out: "App., Rux." leaves "App." and "Rux.",
// and the second admits "Rux.ServerState". With no entry left all names pass, but "App.,," still
// has one and so refuses that name.
TEST(CategoryFilterTest, AdmitsNamesBeginningWithAListedPrefixWithoutRegardToCase) {
  const FilterCase cases[] = {
      {"empty admits all", u"", u"Rux.ServerState", true},
      {"blanks admit all", u"   ", u"Anything", true},
      {"commas and blanks only admit all", u" , ,", u"Anything", true},
      {"prefix", u"Rux.", u"Rux.ServerState", true},
      {"other case", u"rux.serverstate", u"Rux.ServerState", true},
      {"whole name", u"Rux.ServerState", u"Rux.ServerState", true},
      {"not a prefix", u"Server", u"Rux.ServerState", false},
      {"longer than the name", u"Rux.ServerState.X", u"Rux.ServerState", false},
      {"second of a list", u"App., Rux.", u"Rux.ServerState", true},
      {"blanks around an entry", u"  Rux.  ,App.", u"Rux.ServerState", true},
      {"blank inside an entry stays", u"Rux .", u"Rux.ServerState", false},
      {"empty entry admits nothing more", u"App.,,", u"Rux.ServerState", false},
      {"non-ASCII case", u"\u00e9t\u00c9", u"\u00c9T\u00e9 count", true},
      {"empty name against a list", u"A", u"", false},
  };
  for (const FilterCase& c : cases) {
    rux::CategoryFilter filter(c.filter);
    EXPECT_EQ(filter.admits(c.name), c.admitted) << c.label;
  }
}

// A null text acts like a blank one, while " x " keeps the entry "x" and so restricts.
TEST(CategoryFilterTest, NullOrBlankTextAdmitsEverything) {
  EXPECT_TRUE(rux::CategoryFilter::of(nullptr).admitsAll());
  EXPECT_TRUE(rux::CategoryFilter(u"  ").admitsAll());
  EXPECT_FALSE(rux::CategoryFilter(u" x ").admitsAll());
}

}  // namespace
}  // namespace hq
