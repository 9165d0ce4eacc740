// Entry of libhqgroupses.so: the ClusterSession class module.
#include "clusterclasses/class_module.h"
#include "clusterclasses/class_shapes.h"
#include "hq/kernel.h"

// C linkage and default visibility keep this symbol findable by its plain name. The use hook gives
// the session invoke stubs their class object.
extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqgroupses(
    hq::ExtContext* context) {
  return hq::clusterModuleEntry(context, context->kernel->loggerService(), hq::kClusterSessionShape, "ClusterSession Pool",
                                hq::clusterSessionClassUse, nullptr);
}
