// A runtime string's text for the placement tests' comparisons (empty for none), one definition for
// every test of the room, which may be compiled into one unit.
#pragma once

#include <string>

#include "hq/rux_data.h"

namespace hq::testing {

inline std::u16string textOf(const RuxString* text) {
  return text ? std::u16string(text->text(), text->units()) : std::u16string();
}

}  // namespace hq::testing
