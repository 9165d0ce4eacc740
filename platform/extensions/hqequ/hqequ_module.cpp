// Entry of libhqequ.so: the queue extension object.
#include <new>

#include "hq/hqequ.h"
#include "hq/status_sink.h"
#include "platform/extensions/hqequ/equ_queue.h"
#include "platform/extensions/hqequ/equ_signal.h"
#include "runtime/frame/extension_object.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// Makes queues and signals. Each is handed to the caller, who ends it with its destroy.
class HqEquImpl final : public ExtensionObject<HqEquImpl, HqEqu> {
 public:
  EquQueue* queueCreate(const EquQueueAttrs* attrs, StatusSink* sink, const char*) override {
    // A capacity of 0 is refused because such a queue could never take an item.
    if (!attrs || attrs->mode != HQ_EQU_QUEUE_POINTERS || attrs->capacity == 0) {
      if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_INVALID_ARG);
      return nullptr;
    }
    EquQueue* queue = new (std::nothrow) EquQueueImpl(attrs->capacity);
    // Null is still returned when there is no sink; the sink only adds the reason.
    if (!queue && sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_NOMEM);
    return queue;
  }

  EquSignal* signalCreate(StatusSink* sink) override {
    EquSignal* signal = new (std::nothrow) EquSignalImpl();
    if (!signal && sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_NOMEM);
    return signal;
  }
};

}  // namespace
}  // namespace hq

// Gives null when memory runs out, since the nothrow form of new does not throw.
extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqequ(hq::ExtContext*) {
  return new (std::nothrow) hq::HqEquImpl();
}
