// The kernel object behind HostKernel: owns every service it made and ends them in reverse order.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "hq/kernel.h"
#include "platform/kernel/exec_contexts.h"
#include "platform/kernel/ext_loader.h"
#include "platform/kernel/host_task_impl.h"
#include "platform/kernel/kernel_factory.h"
#include "platform/kernel/logger_service_impl.h"
#include "platform/kernel/named_values.h"
#include "platform/kernel/status_sink_impl.h"
#include "platform/kernel/stream_opener.h"
#include "platform/kernel/task_registry.h"
#include "platform/kernel/wait_hub.h"

namespace hq {

// Members hold references to one another and the loader holds the kernel's address, so a kernel
// stays where it was made and is not copied. Anything that keeps one of those references must be
// done with it before the kernel is deleted.
class KernelImpl final : public HostKernel {
 public:
  explicit KernelImpl(const KernelConfig& config);
  ~KernelImpl();
  KernelImpl(const KernelImpl&) = delete;
  KernelImpl& operator=(const KernelImpl&) = delete;

  HostEvent* hqEventCreate(const EventAttrs* attrs, StatusSink* sink, const char* name) override;
  HostLock* hqLockCreate(const LockAttrs* attrs, StatusSink* sink, const char* name) override;
  Stream* hqStreamOpen(const StreamOpenSpec* spec, StatusSink* sink, uint64_t reserved) override;
  StatusSink* hqSinkCreate(const SinkAttrs* attrs, StatusSink* sink, const char* name) override;
  MemPool* hqPoolCreate(const PoolAttrs* attrs, StatusSink* sink, const char* name) override;
  HostMap* hqMapCreate(const MapAttrs* attrs, StatusSink* sink, const char* name) override;
  ExtModuleHeader* hqExtLoad(const char16_t* name, uint32_t length, StatusSink* sink) override;
  HostTask* hqTaskCurrent() override;
  uint32_t hqOptionIsSet(const char16_t* name, uint32_t length) override;
  Status hqNamedValueGet(const char16_t* name, uint32_t length, uint32_t type, void* out,
                         uint64_t* size) override;
  Status hqUuidCreate(uint8_t out[16]) override;
  StatusSink* statusSink() override;
  NlsService* nlsService() override;
  LoggerService* loggerService() override;
  Status hqSysQuery(uint32_t selector, void* out, uint32_t flags) override;
  HostTask* defaultTask() override;
  Status hqFormatV(FormatContext* context, const char16_t* fmt, uint32_t fmtLen, char16_t* buf,
                   uint64_t cap, uint64_t* outLen, uint64_t reserved, va_list args) override;
  Status hqNamedValueSet(const char16_t* name, uint32_t length, uint32_t flags, uint32_t type,
                         const void* value, uint64_t size, uint64_t r1, uint64_t r2) override;
  Status hqNamedValueRemove(const char16_t* name, uint32_t length) override;
  HostThread* hqThreadCreate(const ThreadSpec* spec, StatusSink* sink, const char* name) override;
  ExecContext* hqExecCtxOpen(const char* name, ExecRunner* runner) override;
  // Nested attachments on a thread must be detached innermost first. The outermost record may own
  // the thread's task, and its detach deletes that task, which the inner ones were handed as well.
  HostTask* hqExecCtxAttach(ExecAttach* attach, StatusSink* sink, const char* name) override;
  void hqExecCtxDetach(ExecAttach* attach) override;
  // With a null context, one without a runner, or a failed attach, no call is run and *result is
  // set to 0x8000FFFF.
  void invokeCall(ExecContext* context, void* request, uint32_t* result, uint64_t r1,
                  uint64_t r2) override;
  IdentityService* identityService() override { return identity_.load(std::memory_order_acquire); }
  // The release store pairs with the acquire load above, so a thread that sees the pointer also
  // sees the service as it was set up before. The kernel does not own it: neither a replacement
  // nor the destructor deletes it, and null is answered until one is set.
  void setIdentityService(IdentityService* service) override {
    identity_.store(service, std::memory_order_release);
  }

 private:
  // Declared in the order they are made; members end in reverse.
  LoggerServiceImpl loggers_;
  // Takes its logger from loggers_, so it must stay below it: members are made in the order of
  // declaration, whatever the constructor's list says.
  KernelStatusSink defaultSink_;
  // One lock and one signal for all events, so a post notifies the waiters of other events too.
  WaitHub hub_;
  TaskRegistry tasks_;
  TaskImpl creatorTask_{hub_};
  // Not added to tasks_, unlike creatorTask_, so it is reached through defaultTask.
  TaskImpl defaultTask_{hub_};
  ExecContexts execContexts_{hub_, tasks_};
  NamedValues namedValues_;
  ExtLoader loader_;
  StreamOpener streams_{loader_, &defaultSink_};
  std::once_flag nlsOnce_;
  NlsService* nls_ = nullptr;
  std::atomic<IdentityService*> identity_{nullptr};
};

}  // namespace hq
