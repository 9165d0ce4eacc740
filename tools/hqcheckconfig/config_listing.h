// A configuration as text for people: the records as read, or the configuration the build made.
// Passwords are never shown: values of password attributes print as "********", and of the built
// configuration only whether a password is set and where it came from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/options/typed_option_set.h"

namespace hq {
struct HatcherConfig;
}

namespace hq::checkconfig {

// Text as the listing prints it: control characters escaped (\n, \t, \x01, \u0085), so that a value
// can never print as a line of its own; "?" for text that is not UTF-16.
std::string shownText(std::string_view text);
std::string shownText(const char16_t* text, uint64_t length);

std::string listDefinitions(const TypedOptionGroup* const* set, int32_t count);

std::string listConfiguration(const HatcherConfig& config);

}  // namespace hq::checkconfig
