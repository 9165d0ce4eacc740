// Entry of libhqruxen.so: the extension object that hands out the runtime's session factory.
#include <new>

#include "hq/rux.h"
#include "platform/rux/rux_runtime.h"
#include "runtime/frame/module_frame.h"

namespace hq::rux {

namespace {

class RuxExtensionObject final : public RuxExtension {
 public:
  Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    *version = 7;
    *release = 1;
    *modification = 1;
    return HQ_OK;
  }
  Status getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    return getVersion(version, release, modification);
  }
  void destroy() override { delete this; }
  RuxSessionFactory* sessionFactory(uint64_t, uint64_t, StatusSink*) override {
    return &runtime().sessionFactory;
  }
};

}  // namespace

}  // namespace hq::rux

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqruxen(hq::ExtContext*) {
  return new (std::nothrow) hq::rux::RuxExtensionObject;
}
