// Entry of libhqruxpeb.so: the server runtime. Every object it hands out shares the module's one
// list of host names, so that what one loader records (a peer's host-name update) the hosting
// program's object reports.
#include <memory>
#include <new>

#include "platform/extensions/hqruxpeb/server_runtime.h"
#include "runtime/frame/module_frame.h"

namespace {

std::shared_ptr<hq::HostAliases> moduleAliases() {
  static const std::shared_ptr<hq::HostAliases> aliases = std::make_shared<hq::HostAliases>();
  return aliases;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqruxpeb(hq::ExtContext*) {
  return new (std::nothrow) hq::ServerRuntimeImpl(moduleAliases());
}
