// A configuration's definitions as text for people: one block per record, one line per attribute,
// password values shown as "********".
#pragma once

#include <cstdint>
#include <string>

#include "runtime/options/typed_option_set.h"

namespace hq::checkconfig {

std::string listDefinitions(const TypedOptionGroup* const* set, int32_t count);

}  // namespace hq::checkconfig
