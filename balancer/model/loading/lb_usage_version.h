// The UsageVersion of a logical server or server component, read with the runtime's version
// parser: versions from 2.0.0 on are of a later release, and their clusters and servers refused.
#pragma once

#include <cstdint>

#include "runtime/rux/version_text.h"

namespace hq {

inline constexpr char16_t LB_USAGE_VERSION_REFUSED_TEXT[] = u"2.0.0";

inline bool lbUsageVersionRefused(uint32_t number) { return number / HQ_VERSION_MAJOR >= 2; }

}  // namespace hq
