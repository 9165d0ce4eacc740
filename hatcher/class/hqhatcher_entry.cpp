// Entry of libhqhatcher.so: the ServerHatcher class module.
#include <new>

#include "hatcher/class/com/com_tables.h"
#include "hatcher/class/method_skeleton.h"
#include "hatcher/class/server_hatcher_class.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hq/com/com_type_library.h"
#include "hq/hqhatcher.h"
#include "runtime/classbind/class_metadata.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"
#include "shtc_com_interfaces.h"

namespace hq {
namespace {

class HatcherModule final : public HatcherClassModule {
 public:
  HatcherModule(MemPool* pool, const RuxClassMetadata& metadata) : pool_(pool), class_(pool) {
    class_.keepMetadata(metadata);
    shtcComPublish(class_);
  }

  Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    *version = 7;
    *release = 1;
    *modification = 1;
    return HQ_OK;
  }
  // The module's version is its class's.
  Status getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    *version = uint64_t(kServerHatcherClass.majorVersion);
    *release = uint64_t(kServerHatcherClass.minorVersion);
    *modification = 0;
    return HQ_OK;
  }
  // The components came from the pool: it goes with the module.
  void destroy() override {
    MemPool* pool = pool_;
    delete this;
    pool->hqPoolDestroy();
  }

  RuxClassObject* classObject(uint64_t value) override {
    runtimeValue_ = value;
    return &class_;
  }

 private:
  ~HatcherModule() = default;
  MemPool* pool_;
  ServerHatcherClass class_;
  uint64_t runtimeValue_ = 0;
};

}  // namespace
}  // namespace hq

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqhatcher(
    hq::ExtContext* context) {
  hq::PoolAttrs attrs;
  hq::MemPool* pool = context->kernel->hqPoolCreate(&attrs, context->sink, "ServerHatcher Pool");
  if (!pool) return nullptr;
  // Every logger of the class, its methods' among them, or no class.
  if (hq::shtcClassSlotsStart(context->kernel->loggerService()) != hq::HQ_OK) {
    pool->hqPoolDestroy();
    return nullptr;
  }
  // The class's entry in the runtime's type library; a runtime that has no such library keeps
  // the class from loading.
  hq::RuxClassMetadata metadata;
  if (hq::ruxClassMetadataLoad(hq::kServerHatcherClass, hq::shtcClassLoggers().classApp, nullptr,
                               &metadata) != hq::HQ_OK) {
    pool->hqPoolDestroy();
    return nullptr;
  }
  // Late-bound COM callers find the class's interfaces in the process's type libraries. A
  // second load finds it there already; a library the layer refuses leaves late binding
  // answering TYPE_E_LIBNOTREGISTERED, while Rux and early-bound COM callers are unaffected.
  hq::com::comRegisterTypeLib(&hq::kShtcComTypeLib);
  auto* module = new (std::nothrow) hq::HatcherModule(pool, metadata);
  if (module) return module;
  if (context->sink) hq::hqSinkPostMsg(context->sink, hq::HQ_SEV_ERROR, hq::HQ_E_NOMEM);
  pool->hqPoolDestroy();
  return nullptr;
}
