/*
 * Builds a provider object inside a memory pool created for it alone, so that the two begin and
 * end together. The entry makes the pool, constructs the object in a block of it and hands it out;
 * destroy() undoes both. A failed step posts to the context's sink, when there is one, and gives
 * null.
 */
#include "algorithms/queueprovider/mq_provider.h"

#include <new>

#include "hq/kernel.h"
#include "hq/mem_pool.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

class QueueProvider final : public MqProvider {
 public:
  QueueProvider(MemPool* pool, const char* providerName, MqPollRoutine routine)
      : pool_(pool), routine_(routine) {
    name = providerName;
  }

  Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    *version = 7;
    *release = 1;
    *modification = 1;
    return HQ_OK;
  }
  Status getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    *version = 1;
    *release = 0;
    *modification = 1;
    return HQ_OK;
  }
  // The pool goes, and the object with it.
  void destroy() override {
    // The pointer is copied out first: pool_ cannot be read once the destructor has run, and the
    // pool has to outlive the destructor because it holds the object's own memory.
    MemPool* pool = pool_;
    this->~QueueProvider();
    pool->hqPoolDestroy();
  }
  MqPollRoutine getPollRoutine() override { return routine_; }

 private:
  MemPool* pool_;
  MqPollRoutine routine_;
};

void postNoMemory(ExtContext* context) {
  if (context->sink) hqSinkPostMsg(context->sink, 4, HQ_E_NOMEM);
}

}  // namespace

MqProvider* mqtsProviderEntry(ExtContext* context, const char* name, MqPollRoutine routine) {
  PoolAttrs attrs;
  MemPool* pool = context->kernel->hqPoolCreate(&attrs, context->sink, "LBMQT: Ext Pool");
  if (!pool) {
    postNoMemory(context);
    return nullptr;
  }
  void* block = pool->hqPoolAlloc(sizeof(QueueProvider), HQ_POOL_ZERO);
  if (!block) {
    postNoMemory(context);
    // No object was constructed yet, so ending the pool is the whole cleanup.
    pool->hqPoolDestroy();
    return nullptr;
  }
  auto* provider = new (block) QueueProvider(pool, name, routine);
  provider->hostContext = context;
  return provider;
}

}  // namespace hq
