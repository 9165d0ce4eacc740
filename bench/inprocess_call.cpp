// The cost of an in-process call of the ServerHatcher class: the interface entry alone (packing
// the arguments, naming the method descriptor, dispatching), and the entry with the method
// skeleton around an implementation that does nothing, logging off.
#include <benchmark/benchmark.h>

#include "hatcher/class/class_interfaces.h"
#include "hatcher/class/component.h"
#include "hatcher/class/method_skeleton.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "shtc_interfaces.h"

namespace {

using namespace hq;

class NoWork final : public ShtcSlots {
 public:
  Status dispatch(CompRef*, CallCtx*, uint32_t, const RuxMethodDescriptor*, ArgCell*) override {
    return HQ_OK;
  }
};

// The skeleton over implementations that answer 0 at once.
class Skeleton final : public ShtcSlots {
 public:
  Skeleton() {
    KernelConfig config;
    config.rootLevel = LOG_OFF;
    kernel = createHostKernel(config);
    hqKernel = kernel.get();
    shtcLoggersFetch(kernel->loggerService(), &loggers);
    impl.fill([](Component*, CallCtx*, ArgCell*) -> Status { return HQ_OK; });
    LockAttrs attrs;
    component.lock = kernel->hqLockCreate(&attrs, nullptr, "woisem");
  }
  ~Skeleton() { component.lock->release(); }
  Status dispatch(CompRef* ref, CallCtx* ctx, uint32_t slot, const RuxMethodDescriptor*,
                  ArgCell* args) override {
    return shtcSkeleton(loggers, impl, slot, ref, ctx, args);
  }
  KernelHandle kernel;
  ShtcLoggers loggers;
  std::array<ShtcImplementation, 48> impl{};
  Component component;
};

void ping(benchmark::State& state, ShtcSlots* slots, CompRef* ref) {
  auto* itf = static_cast<LoadBalance_1_0*>(
      shtcInterfaceRefNew(ref, kServerHatcherClass.interfaces[0].iid, slots));
  CallCtx ctx;
  for (auto _ : state) benchmark::DoNotOptimize(itf->Ping(&ctx, nullptr));
  itf->release(&ctx, nullptr);
}

void BM_InProcessEntry(benchmark::State& state) {
  NoWork slots;
  CompRef ref;
  ping(state, &slots, &ref);
}
BENCHMARK(BM_InProcessEntry);

void BM_InProcessEntryAndSkeleton(benchmark::State& state) {
  Skeleton slots;
  CompRef ref;
  ref.component = &slots.component;
  ping(state, &slots, &ref);
}
BENCHMARK(BM_InProcessEntryAndSkeleton);

}  // namespace
