// Placeholder until the grid buildRequest entries lands.
#include "hatcher/launch/obls_grid.h"

namespace hq {

// The LaunchRequest pointer is not written on this refusal, so a caller that frees it on every
// path must start it at null, as the launch driver does.
Status oblsGridCreateParmsMultiUser(GridLaunchService*, CallCtx*, ChildRec*, StatusSink*, LaunchRequest**) { return HQ_E_NOT_SUPPORTED; }
Status oblsGridCreateParmsPooled(GridLaunchService*, CallCtx*, ChildRec*, StatusSink*, LaunchRequest**) { return HQ_E_NOT_SUPPORTED; }
Status oblsGridCreateParms(GridLaunchService*, CallCtx*, ChildRec*, StatusSink*, LaunchRequest**) { return HQ_E_NOT_SUPPORTED; }

}  // namespace hq
