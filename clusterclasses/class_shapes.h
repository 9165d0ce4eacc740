// The shapes of the two cluster classes: their descriptions, implementation tables, invoke stubs
// and in-process references.
#pragma once

#include "clusterclasses/cluster_class.h"

namespace hq {

extern const ClusterClassShape kClusterServerShape;
extern const ClusterClassShape kClusterSessionShape;

// The class object the class's invoke stubs reach (one per module).
void clusterServerClassUse(ClusterClass* object);
void clusterSessionClassUse(ClusterClass* object);

}  // namespace hq
