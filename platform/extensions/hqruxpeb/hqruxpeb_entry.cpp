// Entry of libhqruxpeb.so: the server runtime.
#include <new>

#include "platform/extensions/hqruxpeb/server_runtime.h"
#include "runtime/frame/module_frame.h"

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqruxpeb(hq::ExtContext*) {
  return new (std::nothrow) hq::ServerRuntimeImpl();
}
