// A HostKernel for frame tests that formats with the real formatter and records which table was
// asked, with what record, and what hqSysQuery was called with. Everything else answers "none".
#pragma once

#include <cstdarg>
#include <cstdint>

#include "hq/kernel.h"
#include "platform/kernel/format/wide_format.h"

namespace hq::testing {

class RecordingKernel final : public HostKernel {
 public:
  ~RecordingKernel() = default;

  // hqFormatV calls seen and the record of the last one.
  int formatCalls = 0;
  FormatContext lastRecord{nullptr, 1};
  uint64_t lastReserved = 1;
  // hqSysQuery: the last call and what it leaves in a u32 cell.
  uint32_t sysQuerySelector = 0;
  uint32_t sysQueryFlags = 0;
  uint32_t sysQueryCellOnEntry = 0xFFFFFFFF;
  uint32_t sysQueryAnswer = 0;

  Status hqFormatV(FormatContext* context, const char16_t* fmt, uint32_t fmtLen, char16_t* buf,
                   uint64_t cap, uint64_t* outLen, uint64_t reserved, va_list args) override {
    ++formatCalls;
    lastRecord = *context;
    lastReserved = reserved;
    return wideFormatV(fmt, fmtLen, buf, cap, outLen, args);
  }
  Status hqSysQuery(uint32_t selector, void* out, uint32_t flags) override {
    sysQuerySelector = selector;
    sysQueryFlags = flags;
    sysQueryCellOnEntry = *static_cast<uint32_t*>(out);
    *static_cast<uint32_t*>(out) = sysQueryAnswer;
    return HQ_OK;
  }

  HostEvent* hqEventCreate(const EventAttrs*, StatusSink*, const char*) override { return nullptr; }
  HostLock* hqLockCreate(const LockAttrs*, StatusSink*, const char*) override { return nullptr; }
  Stream* hqStreamOpen(const StreamOpenSpec*, StatusSink*, uint64_t) override { return nullptr; }
  StatusSink* hqSinkCreate(const SinkAttrs*, StatusSink*, const char*) override { return nullptr; }
  MemPool* hqPoolCreate(const PoolAttrs*, StatusSink*, const char*) override { return nullptr; }
  HostMap* hqMapCreate(const MapAttrs*, StatusSink*, const char*) override { return nullptr; }
  ExtModuleHeader* hqExtLoad(const char16_t*, uint32_t, StatusSink*) override { return nullptr; }
  HostTask* hqTaskCurrent() override { return nullptr; }
  uint32_t hqOptionIsSet(const char16_t*, uint32_t) override { return 0; }
  Status hqNamedValueGet(const char16_t*, uint32_t, uint32_t, void*, uint64_t*) override {
    return HQ_E_VALUE_NOT_FOUND;
  }
  Status hqUuidCreate(uint8_t*) override { return HQ_E_NOT_SUPPORTED; }
  StatusSink* statusSink() override { return nullptr; }
  NlsService* nlsService() override { return nullptr; }
  LoggerService* loggerService() override { return nullptr; }
  HostTask* defaultTask() override { return nullptr; }
  Status hqNamedValueSet(const char16_t*, uint32_t, uint32_t, uint32_t, const void*, uint64_t,
                         uint64_t, uint64_t) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status hqNamedValueRemove(const char16_t*, uint32_t) override { return HQ_E_VALUE_NOT_FOUND; }
  HostThread* hqThreadCreate(const ThreadSpec*, StatusSink*, const char*) override { return nullptr; }
};

}  // namespace hq::testing
