// Placeholder until the grid start lands.
#include "hatcher/launch/obls_grid.h"

namespace hq {

// Submits no job and leaves the request as it came; the text and number outputs stay unwritten, so
// only the status may be read.
Status oblsGridLaunch(GridLaunchService*, GridLaunchRequest*, StatusSink*, const char16_t**, uint64_t*) { return HQ_E_NOT_SUPPORTED; }
Status oblsGridStartMultiUser(GridLaunchService*, GridLaunchRequest*, StatusSink*) { return HQ_E_NOT_SUPPORTED; }
Status oblsGridStart(GridLaunchService*, GridLaunchRequest*, StatusSink*) { return HQ_E_NOT_SUPPORTED; }

}  // namespace hq
