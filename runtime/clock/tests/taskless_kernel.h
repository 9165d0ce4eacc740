// A HostKernel with a fixed clock and no tasks at all: no current task, no default task.
#pragma once

#include "hq/kernel.h"

namespace hq::testing {

class TasklessKernel final : public HostKernel {
 public:
  ClockRec clock{0, 0};
  uint32_t clockSelector = 0;
  uint32_t clockFlags = 0;

  Status hqSysQuery(uint32_t selector, void* out, uint32_t flags) override {
    clockSelector = selector;
    clockFlags = flags;
    *static_cast<ClockRec*>(out) = clock;
    return HQ_OK;
  }
  HostTask* hqTaskCurrent() override { return nullptr; }
  HostTask* defaultTask() override { return nullptr; }

  HostEvent* hqEventCreate(const EventAttrs*, StatusSink*, const char*) override { return nullptr; }
  HostLock* hqLockCreate(const LockAttrs*, StatusSink*, const char*) override { return nullptr; }
  Stream* hqStreamOpen(const StreamOpenSpec*, StatusSink*, uint64_t) override { return nullptr; }
  StatusSink* hqSinkCreate(const SinkAttrs*, StatusSink*, const char*) override { return nullptr; }
  MemPool* hqPoolCreate(const PoolAttrs*, StatusSink*, const char*) override { return nullptr; }
  HostMap* hqMapCreate(const MapAttrs*, StatusSink*, const char*) override { return nullptr; }
  ExtModuleHeader* hqExtLoad(const char16_t*, uint32_t, StatusSink*) override { return nullptr; }
  uint32_t hqOptionIsSet(const char16_t*, uint32_t) override { return 0; }
  Status hqNamedValueGet(const char16_t*, uint32_t, uint32_t, void*, uint64_t*) override {
    return HQ_E_VALUE_NOT_FOUND;
  }
  Status hqUuidCreate(uint8_t*) override { return HQ_E_NOT_SUPPORTED; }
  StatusSink* statusSink() override { return nullptr; }
  NlsService* nlsService() override { return nullptr; }
  LoggerService* loggerService() override { return nullptr; }
  Status hqFormatV(FormatContext*, const char16_t*, uint32_t, char16_t*, uint64_t, uint64_t*,
                   uint64_t, va_list) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status hqNamedValueSet(const char16_t*, uint32_t, uint32_t, uint32_t, const void*, uint64_t,
                         uint64_t, uint64_t) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status hqNamedValueRemove(const char16_t*, uint32_t) override { return HQ_E_VALUE_NOT_FOUND; }
  HostThread* hqThreadCreate(const ThreadSpec*, StatusSink*, const char*) override { return nullptr; }
};

}  // namespace hq::testing
