// The Server Hatcher's side of its ClusterInstance components: each ClusterAdministration call
// finds its cluster in the configuration in use and goes to that cluster's administration adapter.
#pragma once

#include "hq/rux_runtime_classes.h"

namespace hq {

// The host GetClusterInstance hands every ClusterInstance it makes (one for the process).
const ClusterInstanceHost* shtcClusterInstanceHost();

}  // namespace hq
