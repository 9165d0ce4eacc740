// What --list shows: a class's incoming interfaces with the methods a remote caller may call and
// their argument types, from the class description.
#pragma once

#include <cstdio>
#include <string_view>

#include "hq/rux_class_desc.h"

namespace hqcall {

// Prints the interfaces `interfaceName` names (every one when it is empty); false when it names
// none.
bool printListing(const hq::RuxClassDesc& cls, std::string_view interfaceName, std::FILE* out);

}  // namespace hqcall
