// Placeholder until the grid prepareChild entries lands.
#include "hatcher/launch/obls_grid.h"

namespace hq {

// Refuses without touching an argument: the key and the ChildRec pointer keep what the caller put
// there, so neither may be read as a result after this status.
Status oblsGridCreateChildMultiUser(GridLaunchService*, CallCtx*, const LaunchArgs*, uint8_t[16], StatusSink*, ChildRec**) { return HQ_E_NOT_SUPPORTED; }
Status oblsGridCreateChildPooled(GridLaunchService*, CallCtx*, const LaunchArgs*, uint8_t[16], StatusSink*, ChildRec**) { return HQ_E_NOT_SUPPORTED; }
Status oblsGridCreateChild(GridLaunchService*, CallCtx*, const LaunchArgs*, uint8_t[16], StatusSink*, ChildRec**) { return HQ_E_NOT_SUPPORTED; }

}  // namespace hq
