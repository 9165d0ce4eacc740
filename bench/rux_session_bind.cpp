// Protocol handlers bind a call context per request: binding through the runtime extension and
// ending the context must stay cheap (an extension load and release, a session, a lock).
#include <benchmark/benchmark.h>

#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"

namespace {

void BindAndEndContext(benchmark::State& state) {
  hq::KernelHandle kernel = hq::createHostKernel(hq::KernelConfig{});
  hqKernel = kernel.get();
  for (auto _ : state) {
    hq::CallCtx ctx;
    if (hq::hqRuxSessionBind(&ctx, hq::HQ_CALL_CTX_SIZE, nullptr) != hq::HQ_OK) {
      state.SkipWithError("the runtime extension could not be bound");
      break;
    }
    hq::hqRuxCtxEnd(&ctx);
  }
  hqKernel = nullptr;
}
BENCHMARK(BindAndEndContext);

}  // namespace
