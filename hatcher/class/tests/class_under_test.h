// The class description the class's tests read, the ServerHatcher's, under the short name their
// tables and loops use.
#pragma once

#include "hatcher/class/server_hatcher_desc.h"

namespace hq::testing {

inline const RuxClassDesc& cls = kServerHatcherClass;

}  // namespace hq::testing
