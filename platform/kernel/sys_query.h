// hqSysQuery: the kernel clock and the trap acknowledgement.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

Status sysQuery(uint32_t selector, void* out, uint32_t flags);

}  // namespace hq
