// Placeholder until the grid child entries lands.
#include "hatcher/launch/obls_grid.h"

namespace hq {

Status oblsGridChildFree(ChildRec* child) { return shtcChildFree(child); }
Status oblsGridReleaseProcess(ChildRec*) { return HQ_OK; }
Status oblsGridTerminate(ChildRec*) { return HQ_OK; }
Status oblsGridChildEnded(ChildRec*) { return HQ_OK; }
Status oblsGridPublishHosts(ChildRec*) { return HQ_OK; }

}  // namespace hq
