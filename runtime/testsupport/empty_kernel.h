// A HostKernel that has nothing: every object is null, every lookup finds nothing and every
// service answers "not supported". Test kernels derive from it and override only what they play.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "hq/kernel.h"

namespace hq::testing {

// Answers each kernel call with a fixed value and keeps no state, so calls may come in any order
// or from several threads without affecting one another. Failure reaches the caller as a null
// pointer, a zero or an error status. Except for the result of invokeCall, output arguments are
// left as the caller had them. ComTestKernel shows the intended use: it replaces the loading,
// attaching and invoking calls and inherits the rest.
class EmptyKernel : public HostKernel {
 public:
  HostEvent* hqEventCreate(const EventAttrs*, StatusSink*, const char*) override { return nullptr; }
  HostLock* hqLockCreate(const LockAttrs*, StatusSink*, const char*) override { return nullptr; }
  Stream* hqStreamOpen(const StreamOpenSpec*, StatusSink*, uint64_t) override { return nullptr; }
  StatusSink* hqSinkCreate(const SinkAttrs*, StatusSink*, const char*) override { return nullptr; }
  MemPool* hqPoolCreate(const PoolAttrs*, StatusSink*, const char*) override { return nullptr; }
  HostMap* hqMapCreate(const MapAttrs*, StatusSink*, const char*) override { return nullptr; }
  ExtModuleHeader* hqExtLoad(const char16_t*, uint32_t, StatusSink*) override { return nullptr; }
  HostTask* hqTaskCurrent() override { return nullptr; }
  uint32_t hqOptionIsSet(const char16_t*, uint32_t) override { return 0; }
  // Neither the buffer nor the length is written, so a caller must look at the status before
  // reading them.
  Status hqNamedValueGet(const char16_t*, uint32_t, uint32_t, void*, uint64_t*) override {
    return HQ_E_VALUE_NOT_FOUND;
  }
  Status hqUuidCreate(uint8_t*) override { return HQ_E_NOT_SUPPORTED; }
  StatusSink* statusSink() override { return nullptr; }
  NlsService* nlsService() override { return nullptr; }
  LoggerService* loggerService() override { return nullptr; }
  Status hqSysQuery(uint32_t, void*, uint32_t) override { return HQ_E_SYSQ_UNKNOWN; }
  HostTask* defaultTask() override { return nullptr; }
  Status hqFormatV(FormatContext*, const char16_t*, uint32_t, char16_t*, uint64_t, uint64_t*,
                   uint64_t, va_list) override {
    return HQ_E_NOT_SUPPORTED;
  }
  // Nothing is stored, which keeps the lookup and the removal consistent in finding no value, even
  // after a set.
  Status hqNamedValueSet(const char16_t*, uint32_t, uint32_t, uint32_t, const void*, uint64_t,
                         uint64_t, uint64_t) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status hqNamedValueRemove(const char16_t*, uint32_t) override { return HQ_E_VALUE_NOT_FOUND; }
  HostThread* hqThreadCreate(const ThreadSpec*, StatusSink*, const char*) override { return nullptr; }
  ExecContext* hqExecCtxOpen(const char*, ExecRunner*) override { return nullptr; }
  // Null is also what ComTestKernel returns to play a failed attachment.
  HostTask* hqExecCtxAttach(ExecAttach*, StatusSink*, const char*) override { return nullptr; }
  void hqExecCtxDetach(ExecAttach*) override {}
  // The method returns void, so the answer can travel only through result, which must not be null.
  void invokeCall(ExecContext*, void*, uint32_t* result, uint64_t, uint64_t) override {
    *result = 0x8000FFFFu;
  }

 protected:
  // Protected, so a test kernel can't be deleted through an EmptyKernel pointer, nor this class be
  // created on its own as a local object.
  ~EmptyKernel() = default;
};

}  // namespace hq::testing
