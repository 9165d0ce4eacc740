// The usage version a configuration names, read by the server runtime's number converter: the
// hatcher build and the server admission both refuse one it cannot serve.
#pragma once

#include <cstdint>

#include "runtime/options/typed_option_set.h"

namespace hq {

struct HatcherState;

// A version number's millions are its major version; majors from 2 on are refused.
constexpr bool servableUsageVersion(uint32_t number) { return number / 1000000 < 2; }

// The option's version number; false without a converter, a value or a readable number.
bool readUsageVersion(HatcherState* state, const TypedOption* option, uint32_t* number);
// A version from 2.0.0 on cannot be served: true for one, after logging `message` with it.
bool usageVersionRefused(HatcherState* state, uint32_t message, uint32_t number);

}  // namespace hq
