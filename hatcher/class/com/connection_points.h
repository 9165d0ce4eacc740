// IConnectionPointContainer of the ServerHatcher's component: COM clients find the connection
// point of HatcherEvents or LogEvents through it; the points themselves are the engine's.
#pragma once

#include "hq/rux_com.h"

namespace hq {

// The interface map's IConnectionPointContainer row.
com::IUnknown* shtcConnPointsNew(ComInner* inner);

}  // namespace hq
