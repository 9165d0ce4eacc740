// Placeholder until the grid information query lands.
#include "hatcher/launch/obls_grid.h"

namespace hq {

Status oblsGridQueryInfo(GridLaunchService*, LaunchClient*, GridInfo*) { return HQ_E_NOT_SUPPORTED; }

}  // namespace hq
