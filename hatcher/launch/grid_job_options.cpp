// Placeholder until the job options lands.
#include "hatcher/launch/obls_grid.h"

namespace hq {

Status oblsGridJobOptions(GridLaunchService*, CallCtx*, const char16_t*, GridChildRec*, StatusSink*, GridLaunchRequest*) { return HQ_E_NOT_SUPPORTED; }

}  // namespace hq
