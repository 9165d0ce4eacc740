// Entry of libhqbalancer.so: the load-balancing processor.
#include "balancer/processor/lb_processor_impl.h"
#include "hq/extension.h"
#include "runtime/frame/module_frame.h"

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqbalancer(hq::ExtContext* context) {
  return hq::lbProcessorCreate(context);
}
