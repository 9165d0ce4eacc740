// Execution contexts: not built yet (every attach fails, every call answers E_UNEXPECTED).
#include "platform/kernel/host_kernel_impl.h"

namespace hq {

ExecContext* KernelImpl::hqExecCtxOpen(const char*, ExecRunner*) { return nullptr; }
HostTask* KernelImpl::hqExecCtxAttach(ExecAttach*, StatusSink*, const char*) { return nullptr; }
void KernelImpl::hqExecCtxDetach(ExecAttach*) {}
void KernelImpl::invokeCall(ExecContext*, void*, uint32_t* result, uint64_t, uint64_t) {
  *result = 0x8000FFFFu;
}

}  // namespace hq
