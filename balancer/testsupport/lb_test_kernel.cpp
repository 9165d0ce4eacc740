/*
 * Forwards kernel calls to a real host kernel and steps in where tests need control: loading an
 * extension, creating an event and reading the clock. Extension loads are counted and looked up in
 * the test's own table first, events of one chosen name can be made to fail, and clock readings
 * are shifted by an offset the test moves. The forwards use the real kernel without a null check,
 * so real() has to be checked before the first call.
 */
#include "balancer/testsupport/lb_test_kernel.h"

#include "hq/kernel.h"

namespace hq::testing {

namespace {

KernelConfig testKernelConfig(std::string logFile) {
  KernelConfig config;
  config.logFile = std::move(logFile);
  config.rootLevel = LOG_WARN;
  return config;
}

}  // namespace

LbTestKernel::LbTestKernel(std::string logFile) : real_(createHostKernel(testKernelConfig(std::move(logFile)))) {}

// Counts the request before resolving it, so extensionLoads includes loads that end in null.
ExtModuleHeader* LbTestKernel::hqExtLoad(const char16_t* name, uint32_t length, StatusSink* sink) {
  ++extensionLoads;
  std::u16string_view wanted(name, length);
  // The table comes first, so a test can replace even "hqruxen"; an entry holding null is returned
  // as it is and plays an extension that fails to load.
  if (auto found = extensions.find(wanted); found != extensions.end()) return found->second;
  // The address of a member is handed out, so it is valid only while this kernel lives.
  if (wanted == u"hqruxen") return &runtime;
  return real_->hqExtLoad(name, length, sink);
}

HostEvent* LbTestKernel::hqEventCreate(const EventAttrs* attrs, StatusSink* sink, const char* name) {
  // The name is tested first because comparing a std::string with a null char pointer is
  // undefined.
  if (name && failEvent == name) return nullptr;
  return real_->hqEventCreate(attrs, sink, name);
}
HostLock* LbTestKernel::hqLockCreate(const LockAttrs* attrs, StatusSink* sink, const char* name) {
  return real_->hqLockCreate(attrs, sink, name);
}
StatusSink* LbTestKernel::hqSinkCreate(const SinkAttrs* attrs, StatusSink* sink, const char* name) {
  return real_->hqSinkCreate(attrs, sink, name);
}
MemPool* LbTestKernel::hqPoolCreate(const PoolAttrs* attrs, StatusSink* sink, const char* name) {
  return real_->hqPoolCreate(attrs, sink, name);
}
HostMap* LbTestKernel::hqMapCreate(const MapAttrs* attrs, StatusSink* sink, const char* name) {
  return real_->hqMapCreate(attrs, sink, name);
}
HostTask* LbTestKernel::hqTaskCurrent() { return real_->hqTaskCurrent(); }
uint32_t LbTestKernel::hqOptionIsSet(const char16_t* name, uint32_t length) {
  return real_->hqOptionIsSet(name, length);
}
Status LbTestKernel::hqNamedValueGet(const char16_t* name, uint32_t length, uint32_t type, void* out,
                                     uint64_t* size) {
  return real_->hqNamedValueGet(name, length, type, out, size);
}
Status LbTestKernel::hqUuidCreate(uint8_t out[16]) { return real_->hqUuidCreate(out); }
StatusSink* LbTestKernel::statusSink() { return real_->statusSink(); }
NlsService* LbTestKernel::nlsService() { return real_->nlsService(); }
LoggerService* LbTestKernel::loggerService() { return real_->loggerService(); }
Status LbTestKernel::hqSysQuery(uint32_t selector, void* out, uint32_t flags) {
  Status status = real_->hqSysQuery(selector, out, flags);
  // Only a successful clock query is shifted, since out holds a ClockRec just for that selector.
  // The reading is in seconds and the offset in milliseconds: advanceClock(30000) adds 30.0.
  if (status == HQ_OK && selector == HQ_SYSQ_CLOCK)
    static_cast<ClockRec*>(out)->first += double(clockOffsetMs.load()) / 1000.0;
  return status;
}
HostTask* LbTestKernel::defaultTask() { return real_->defaultTask(); }
Status LbTestKernel::hqFormatV(FormatContext* context, const char16_t* fmt, uint32_t fmtLen,
                               char16_t* buf, uint64_t cap, uint64_t* outLen, uint64_t reserved,
                               va_list args) {
  return real_->hqFormatV(context, fmt, fmtLen, buf, cap, outLen, reserved, args);
}
Status LbTestKernel::hqNamedValueSet(const char16_t* name, uint32_t length, uint32_t flags,
                                     uint32_t type, const void* value, uint64_t size, uint64_t r1,
                                     uint64_t r2) {
  return real_->hqNamedValueSet(name, length, flags, type, value, size, r1, r2);
}
Status LbTestKernel::hqNamedValueRemove(const char16_t* name, uint32_t length) {
  return real_->hqNamedValueRemove(name, length);
}
HostThread* LbTestKernel::hqThreadCreate(const ThreadSpec* spec, StatusSink* sink, const char* name) {
  return real_->hqThreadCreate(spec, sink, name);
}
IdentityService* LbTestKernel::identityService() { return real_->identityService(); }

}  // namespace hq::testing
