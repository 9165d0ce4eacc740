// Entry of libhqgroupsrv.so: the ClusterServer class module.
#include "clusterclasses/class_module.h"
#include "clusterclasses/class_shapes.h"
#include "hq/kernel.h"

// The kernel is read from the context before anything else runs, so both must be set when the
// module is entered.
extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqgroupsrv(
    hq::ExtContext* context) {
  return hq::clusterModuleEntry(context, context->kernel->loggerService(), hq::kClusterServerShape, "ClusterServer Pool",
                                hq::clusterServerClassUse, nullptr);
}
