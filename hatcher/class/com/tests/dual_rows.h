// The ServerHatcher's dual interfaces as the COM tests walk them: the first rows of the class's
// interface table, each row's IID.
#pragma once

#include <cstddef>

#include "hatcher/class/server_hatcher_desc.h"
#include "hq/com/com_types.h"

namespace hq::testing {

inline constexpr size_t kDualRows = 14;

inline com::IID iidOfRow(size_t row) {
  return com::guidOf(kServerHatcherClass.interfaces[row].iid);
}

}  // namespace hq::testing
