// A HostKernel for frame tests that formats with the real formatter and records which table was
// asked, with what record, and what hqSysQuery was called with. Everything else answers "none".
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/kernel/format/wide_format.h"
#include "runtime/testsupport/empty_kernel.h"

namespace hq::testing {

class RecordingKernel final : public EmptyKernel {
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
};

}  // namespace hq::testing
