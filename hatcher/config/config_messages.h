// Messages every reader of configuration attributes writes the same way.
#pragma once

#include <cstdint>

#include "hq/logger.h"

namespace hq {

// A repeated attribute: SHTC_MSG_CONFBUILD_220 at INFO with the attribute's name and the text of
// the value that is kept.
void shtcLogDuplicate(Logger* logger, const char16_t* name, uint64_t nameLength, const char16_t* kept,
                      uint64_t keptLength);

}  // namespace hq
