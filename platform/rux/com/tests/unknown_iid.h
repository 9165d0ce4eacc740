// An interface id no class of the COM engine's tests offers, one definition for the folder's tests,
// which may be compiled into one unit.
#pragma once

#include "hq/com/com_types.h"

namespace hq::rux {

inline constexpr com::IID kUnknownIid = com::guidFromText("DEADBEEF-0000-0000-0000-000000000000");

}  // namespace hq::rux
