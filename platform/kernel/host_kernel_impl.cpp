/*
 * Builds the kernel and answers its calls, mostly by handing them to the member that does the
 * work, such as the loader, the stream opener or the named values. The create calls for events,
 * locks, sinks, pools and maps return a new object and keep no record of it, so its release is up
 * to the caller. Events and threads are given the kernel's wait hub, which ties their use to the
 * kernel's lifetime.
 */
#include "platform/kernel/host_kernel_impl.h"

#include "platform/kernel/format/wide_format.h"
#include "platform/kernel/host_event_impl.h"
#include "platform/kernel/host_lock_impl.h"
#include "platform/kernel/host_map_impl.h"
#include "platform/kernel/host_thread_impl.h"
#include "platform/kernel/mem_pool_impl.h"
#include "platform/kernel/nls/nls_service_factory.h"
#include "platform/kernel/sink_post.h"
#include "platform/kernel/sys_query.h"
#include "platform/kernel/uuid_create.h"

namespace hq {
// The thread that makes the kernel is its first task's thread.
KernelImpl::KernelImpl(const KernelConfig& config)
    : loggers_(config.logFile, config.rootLevel, config.loggerLevels),
      defaultSink_("Kernel", loggers_.byName("Kernel.Status"), true),
      namedValues_(config.options),
      loader_(this, config.moduleDir, loggers_.byName("Kernel.Loader")) {
  // An attach on this thread then finds a task and makes none of its own.
  tasks_.add(&creatorTask_);
}

KernelImpl::~KernelImpl() {
  // The service exists only if nlsService was called. It was given this kernel, so it goes here,
  // while the loggers and the other members still live.
  if (nls_) destroyNlsService(nls_);
}

HostEvent* KernelImpl::hqEventCreate(const EventAttrs*, StatusSink*, const char* name) {
  return new EventImpl(hub_, name);
}

HostLock* KernelImpl::hqLockCreate(const LockAttrs*, StatusSink*, const char* name) {
  return new LockImpl(name);
}

Stream* KernelImpl::hqStreamOpen(const StreamOpenSpec* spec, StatusSink* sink, uint64_t) {
  return streams_.open(spec, sink);
}

// A sink made by a caller carries one conversation's messages to its peer, who learns them from
// the reply; the caller logs what it refuses once, with the peer's address. Logging every post as
// well told each refusal twice.
StatusSink* KernelImpl::hqSinkCreate(const SinkAttrs*, StatusSink*, const char* name) {
  return new KernelStatusSink(name, nullptr, false);
}

MemPool* KernelImpl::hqPoolCreate(const PoolAttrs*, StatusSink*, const char* name) {
  return new MemPoolImpl(name);
}

HostMap* KernelImpl::hqMapCreate(const MapAttrs*, StatusSink*, const char* name) {
  return new MapImpl(name);
}

ExtModuleHeader* KernelImpl::hqExtLoad(const char16_t* name, uint32_t length, StatusSink* sink) {
  return loader_.load(name, length, sink);
}

HostTask* KernelImpl::hqTaskCurrent() { return tasks_.current(); }

uint32_t KernelImpl::hqOptionIsSet(const char16_t* name, uint32_t length) {
  return namedValues_.optionIsSet(name, length) ? 1 : 0;
}

Status KernelImpl::hqNamedValueGet(const char16_t* name, uint32_t length, uint32_t type,
                                   void* out, uint64_t* size) {
  return namedValues_.get(name, length, type, out, size);
}

Status KernelImpl::hqUuidCreate(uint8_t out[16]) { return uuidCreate(out); }

StatusSink* KernelImpl::statusSink() { return &defaultSink_; }

NlsService* KernelImpl::nlsService() {
  // Threads racing on the first call wait for one creation. Whatever it returns is kept for the
  // kernel's life, a null included.
  std::call_once(nlsOnce_, [this] { nls_ = createNlsService(this); });
  return nls_;
}

LoggerService* KernelImpl::loggerService() { return &loggers_; }

Status KernelImpl::hqSysQuery(uint32_t selector, void* out, uint32_t flags) {
  return sysQuery(selector, out, flags);
}

HostTask* KernelImpl::defaultTask() { return &defaultTask_; }

Status KernelImpl::hqFormatV(FormatContext*, const char16_t* fmt, uint32_t fmtLen, char16_t* buf,
                             uint64_t cap, uint64_t* outLen, uint64_t, va_list args) {
  // The list is copied inside, so a caller can retry with the same args: 12345 under %d gives
  // HQ_E_BUFFER_TOO_SMALL and a length of 5 with cap 4, fits without a terminator with cap 5, and
  // is terminated with cap 6.
  return wideFormatV(fmt, fmtLen, buf, cap, outLen, args);
}

Status KernelImpl::hqNamedValueSet(const char16_t* name, uint32_t length, uint32_t,
                                   uint32_t type, const void* value, uint64_t size, uint64_t,
                                   uint64_t) {
  return namedValues_.set(name, length, type, value, size);
}

Status KernelImpl::hqNamedValueRemove(const char16_t* name, uint32_t length) {
  return namedValues_.remove(name, length);
}

HostThread* KernelImpl::hqThreadCreate(const ThreadSpec* spec, StatusSink* sink, const char*) {
  // A missing routine and a failed start both give null; the posted status tells them apart, and
  // the second carries the reason as text.
  if (!spec || !spec->routine) {
    postToSink(sink, HQ_SEV_ERROR, HQ_E_INVALID_ARG);
    return nullptr;
  }
  std::string reason;
  HostThread* thread = ThreadImpl::start(*spec, hub_, tasks_, &reason);
  if (!thread) postToSink(sink, HQ_SEV_ERROR, HQ_E_THREAD_CREATE, reason.c_str());
  return thread;
}

// The cast names the real type, so the right destructor runs even if HostKernel's is not virtual.
// It holds only for kernels that createHostKernel made.
void KernelDeleter::operator()(HostKernel* kernel) const { delete static_cast<KernelImpl*>(kernel); }

KernelHandle createHostKernel(const KernelConfig& config) {
  return KernelHandle(new KernelImpl(config));
}

}  // namespace hq
