// A configuration as text for people: the records as read, or the configuration the build made.
// Passwords are never shown: values of password attributes print as "********", and of the built
// configuration only whether a password is set and where it came from.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/options/typed_option_set.h"

namespace hq {
struct HatcherConfig;
}

namespace hq::checkconfig {

std::string listDefinitions(const TypedOptionGroup* const* set, int32_t count);

std::string listConfiguration(const HatcherConfig& config);

}  // namespace hq::checkconfig
