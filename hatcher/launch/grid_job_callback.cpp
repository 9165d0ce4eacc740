// Placeholder until the job callback lands.
#include "hatcher/launch/obls_grid.h"

namespace hq {

void GridJobCallback(uint32_t, GridJobEvent*) {}

}  // namespace hq
