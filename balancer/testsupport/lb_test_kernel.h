// The kernel of the balancer's unit tests: a real kernel for its objects (pools, locks, events,
// maps, threads, named values, loggers, formatting) and the test's doubles for the extensions the
// model loads by name. "hqruxen" hands out the test's session factory, so every call context the
// model binds for itself reaches the test's runtime strings and metadata.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "hq/rux.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/testsupport/empty_kernel.h"

namespace hq::testing {

// The runtime extension the model's binds load: only its session factory is played.
class LbTestRuntime final : public RuxExtension {
 public:
  Status getVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  Status getApiVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  void destroy() override {}
  RuxSessionFactory* sessionFactory(uint64_t, uint64_t, StatusSink*) override { return factory; }
  RuxStatistics* statistics() override { return nullptr; }
  Status serveConnection(ByteStream*, const uint8_t*, size_t, const char16_t*, uint32_t) override {
    return HQ_E_NOT_SUPPORTED;
  }
  void endConnections() override {}
  Status openConnection(ByteStream*, const uint8_t*, size_t, const RuxUuid&, const char16_t*,
                        uint32_t, uint32_t, RuxPeerConnection**) override {
    return HQ_E_NOT_SUPPORTED;
  }
  void setServerHost(RuxServerHost*) override {}
  Status setMetadataServer(const RuxMetadataSettings&) override { return HQ_E_NOT_SUPPORTED; }
  RuxEngine* comEngine() override { return nullptr; }

  RuxSessionFactory* factory = nullptr;
};

class LbTestKernel final : public EmptyKernel {
 public:
  // The real kernel logs to logFile (empty: standard error) at rootLevel.
  explicit LbTestKernel(std::string logFile = {});

  // Extensions by name: the test's object, else "hqruxen" the test runtime, else the real
  // kernel's loader (modules of the build's library folder).
  ExtModuleHeader* hqExtLoad(const char16_t* name, uint32_t length, StatusSink* sink) override;

  HostEvent* hqEventCreate(const EventAttrs* attrs, StatusSink* sink, const char* name) override;
  HostLock* hqLockCreate(const LockAttrs* attrs, StatusSink* sink, const char* name) override;
  StatusSink* hqSinkCreate(const SinkAttrs* attrs, StatusSink* sink, const char* name) override;
  MemPool* hqPoolCreate(const PoolAttrs* attrs, StatusSink* sink, const char* name) override;
  HostMap* hqMapCreate(const MapAttrs* attrs, StatusSink* sink, const char* name) override;
  HostTask* hqTaskCurrent() override;
  HostTask* hqExecCtxAttach(ExecAttach* attach, StatusSink* sink, const char* name) override {
    return real_->hqExecCtxAttach(attach, sink, name);
  }
  void hqExecCtxDetach(ExecAttach* attach) override { real_->hqExecCtxDetach(attach); }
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
  IdentityService* identityService() override;

  HostKernel* real() const { return real_.get(); }

  // Moves this kernel's clock (wall and monotonic readings alike) ms ahead, so that timers of
  // 30 s or 60 s come due without a test waiting for them. Waits still run on the real clock.
  void advanceClock(uint64_t ms) { clockOffsetMs += ms; }

  LbTestRuntime runtime;
  // Extensions the test plays, by module name ("hqitcp", "hqpicktest", ...).
  std::map<std::u16string, ExtModuleHeader*, std::less<>> extensions;
  std::atomic<int> extensionLoads{0};
  // Events of this name are not made (null), as when the kernel is out of memory.
  std::string failEvent;
  // How far advanceClock moved the clock, in milliseconds.
  std::atomic<uint64_t> clockOffsetMs{0};

 private:
  KernelHandle real_;
};

}  // namespace hq::testing
