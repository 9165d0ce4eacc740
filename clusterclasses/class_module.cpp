#include "clusterclasses/class_module.h"

#include <new>

#include "hq/hqhatcher.h"
#include "runtime/classbind/class_metadata.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

class ClusterModule final : public HatcherClassModule {
 public:
  ClusterModule(MemPool* pool, const ClusterClassShape& shape) : pool_(pool), class_(shape, pool) {}

  // The module's version is its class's.
  Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    *version = uint64_t(class_.description().majorVersion);
    *release = uint64_t(class_.description().minorVersion);
    *modification = 0;
    return HQ_OK;
  }
  Status getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    *version = 7;
    *release = 1;
    *modification = 1;
    return HQ_OK;
  }
  // The components came from the pool: it goes with the module.
  void destroy() override {
    MemPool* pool = pool_;
    delete this;
    pool->hqPoolDestroy();
  }
  RuxClassObject* classObject(uint64_t) override { return &class_; }

  ClusterClass& cls() { return class_; }

 private:
  ~ClusterModule() = default;
  MemPool* pool_;
  ClusterClass class_;
};

}  // namespace

ExtModuleHeader* clusterModuleEntry(ExtContext* context, LoggerService* loggers,
                                    const ClusterClassShape& shape, const char* poolName,
                                    void (*use)(ClusterClass*), RuxFactoryCell* contexts) {
  PoolAttrs attrs;
  MemPool* pool = context->kernel->hqPoolCreate(&attrs, context->sink, poolName);
  if (!pool) return nullptr;
  auto* module = new (std::nothrow) ClusterModule(pool, shape);
  if (!module) {
    if (context->sink) hqSinkPostMsg(context->sink, HQ_SEV_ERROR, HQ_E_NOMEM);
    pool->hqPoolDestroy();
    return nullptr;
  }
  // Every logger of the class, its methods' among them, or no class; nothing is posted.
  if (!loggers || module->cls().fetchLoggers(loggers) != HQ_OK) {
    module->destroy();
    return nullptr;
  }
  // The class's entry in the runtime's type library; without that library the class does not
  // load, and nothing is posted.
  RuxClassMetadata metadata;
  if (ruxClassMetadataLoad(*shape.desc, module->cls().classAppLogger(), contexts, &metadata) != HQ_OK) {
    module->destroy();
    return nullptr;
  }
  module->cls().keepMetadata(metadata);
  // Late-bound COM callers find both classes' duals in the process's type libraries; the other
  // module's load finds it there already.
  clusterComRegisterTypeLib();
  use(&module->cls());
  return module;
}

}  // namespace hq
