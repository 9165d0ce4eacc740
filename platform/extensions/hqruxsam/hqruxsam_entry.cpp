// Entry of libhqruxsam.so: the listener service.
#include "hq/hqruxsam.h"
#include "platform/extensions/hqruxsam/listener_service.h"
#include "runtime/frame/module_frame.h"

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqruxsam(
    hq::ExtContext* context) {
  return hq::ListenerServiceImpl::create(context);
}
