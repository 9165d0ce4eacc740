// Entry of libhqepdl.so: the worker-pool service.
#include <new>

#include "hq/hqepdl.h"
#include "platform/extensions/hqepdl/thread_pool.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/extension_object.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// Enough for any caller of this system; a larger number is a mistake, not a wish.
constexpr uint32_t kMaxThreads = 256;

class WorkerPoolServiceImpl final : public ExtensionObject<WorkerPoolServiceImpl, WorkerPoolService> {
 public:
  WorkerPool* createPool(const WorkerPoolAttrs* attrs, StatusSink* sink, const char*) override {
    if (!attrs || !attrs->routine || attrs->threadCount > kMaxThreads) {
      if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_INVALID_ARG);
      return nullptr;
    }
    auto* pool = new (std::nothrow) ThreadPool(*attrs);
    if (!pool) {
      if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_NOMEM);
      return nullptr;
    }
    Status status = pool->start(attrs->threadCount ? attrs->threadCount : 1);
    if (status != HQ_OK) {
      pool->release();
      if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, status, "worker pool");
      return nullptr;
    }
    return pool;
  }
};

}  // namespace
}  // namespace hq

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqepdl(hq::ExtContext*) {
  return new (std::nothrow) hq::WorkerPoolServiceImpl();
}
