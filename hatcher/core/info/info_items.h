// Which of the Server Hatcher's statistics items a caller sees through UseCategory: those of a
// cluster or logical server only where the caller may see it in ListClusters or
// ListDefinedServers, so a category shows no more than the lists do.
#pragma once

#include "hq/rux_statistics.h"

namespace hq {

// The gate the start lends the runtime's statistics service (one for every component: it finds
// the component through the reference it is asked about).
StatisticsItemGate* shtcInfoItemGate();

}  // namespace hq
