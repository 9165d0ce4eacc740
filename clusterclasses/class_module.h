// The module of one cluster class (hqgroupsrv: ClusterServer, hqgroupses: ClusterSession): its
// entry makes the class pool, fetches every logger of the class and hands out the class object,
// which srvhatch registers with the runtime under the class's identifier.
#pragma once

#include "clusterclasses/cluster_class.h"
#include "hq/extension.h"

namespace hq {

// The module entry's work, the loggers fetched from `loggers` (the kernel's) and the class's
// type-library entry read in a context bound through `contexts` (null: the runtime's factory):
// null (the pool gone) when the pool cannot be made, a logger is missing, memory runs out, no
// context can be bound or the runtime has no type library of the class. `use` tells the class's
// invoke stubs their class object.
ExtModuleHeader* clusterModuleEntry(ExtContext* context, LoggerService* loggers,
                                    const ClusterClassShape& shape, const char* poolName,
                                    void (*use)(ClusterClass*), RuxFactoryCell* contexts);

}  // namespace hq
