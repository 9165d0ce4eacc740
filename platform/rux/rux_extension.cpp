// Entry of libhqruxen.so: the extension object that hands out the runtime's session factory and
// statistics service.
#include <new>

#include "hq/rux.h"
#include "platform/rux/rux_runtime.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/extension_object.h"

namespace hq::rux {

namespace {

class RuxExtensionObject final : public ExtensionObject<RuxExtensionObject, RuxExtension> {
 public:
  RuxSessionFactory* sessionFactory(uint64_t, uint64_t, StatusSink*) override {
    return &runtime().sessionFactory;
  }
  RuxStatistics* statistics() override { return &runtime().statistics; }
};

}  // namespace

}  // namespace hq::rux

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqruxen(hq::ExtContext*) {
  return new (std::nothrow) hq::rux::RuxExtensionObject;
}
