#include "platform/kernel/host_kernel_impl.h"

#include "platform/kernel/format/wide_format.h"

namespace hq {

KernelImpl::KernelImpl(const KernelConfig& config) : config_(config) {}
KernelImpl::~KernelImpl() = default;

HostEvent* KernelImpl::hqEventCreate(const EventAttrs*, StatusSink*, const char*) { return nullptr; }
HostLock* KernelImpl::hqLockCreate(const LockAttrs*, StatusSink*, const char*) { return nullptr; }
Stream* KernelImpl::hqStreamOpen(const StreamOpenSpec*, StatusSink*, uint64_t) { return nullptr; }
StatusSink* KernelImpl::hqSinkCreate(const SinkAttrs*, StatusSink*, const char*) { return nullptr; }
MemPool* KernelImpl::hqPoolCreate(const PoolAttrs*, StatusSink*, const char*) { return nullptr; }
HostMap* KernelImpl::hqMapCreate(const MapAttrs*, StatusSink*, const char*) { return nullptr; }
ExtModuleHeader* KernelImpl::hqExtLoad(const char16_t*, uint32_t, StatusSink*) { return nullptr; }
HostTask* KernelImpl::hqTaskCurrent() { return nullptr; }
uint32_t KernelImpl::hqOptionIsSet(const char16_t*, uint32_t) { return 0; }
Status KernelImpl::hqNamedValueGet(const char16_t*, uint32_t, uint32_t, void*, uint64_t*) {
  return HQ_E_VALUE_NOT_FOUND;
}
Status KernelImpl::hqUuidCreate(uint8_t*) { return HQ_E_NOT_SUPPORTED; }
StatusSink* KernelImpl::statusSink() { return nullptr; }
NlsService* KernelImpl::nlsService() { return nullptr; }
LoggerService* KernelImpl::loggerService() { return nullptr; }
Status KernelImpl::hqSysQuery(uint32_t, void*, uint32_t) { return HQ_E_SYSQ_UNKNOWN; }
HostTask* KernelImpl::defaultTask() { return nullptr; }
Status KernelImpl::hqFormatV(FormatContext*, const char16_t* fmt, uint32_t fmtLen, char16_t* buf,
                             uint64_t cap, uint64_t* outLen, uint64_t, va_list args) {
  return wideFormatV(fmt, fmtLen, buf, cap, outLen, args);
}
Status KernelImpl::hqNamedValueSet(const char16_t*, uint32_t, uint32_t, uint32_t, const void*,
                                   uint64_t, uint64_t, uint64_t) {
  return HQ_E_NOT_SUPPORTED;
}
Status KernelImpl::hqNamedValueRemove(const char16_t*, uint32_t) { return HQ_E_VALUE_NOT_FOUND; }
HostThread* KernelImpl::hqThreadCreate(const ThreadSpec*, StatusSink*, const char*) {
  return nullptr;
}

void KernelDeleter::operator()(HostKernel* kernel) const { delete static_cast<KernelImpl*>(kernel); }

KernelHandle createHostKernel(const KernelConfig& config) {
  return KernelHandle(new KernelImpl(config));
}

}  // namespace hq
