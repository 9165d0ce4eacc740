// Keeps the text of the latest error posted to the kernel's status sink, so that a start that
// fails can say why on standard error even when the log goes to a file.
#pragma once

#include <string>

#include "hq/kernel.h"

namespace hq {

class ErrorCapture final : public StatusSink {
 public:
  explicit ErrorCapture(HostKernel* kernel);
  ~ErrorCapture() override;

  void release() override {}
  Status hqSinkFormatV(const char16_t* fmt, uint32_t fmtLen, char16_t* buf, uint64_t cap,
                       uint64_t* outLen, va_list args) override;
  void hqSinkPostTextV(uint32_t severity, const char16_t* fmt, uint32_t fmtLen,
                       va_list args) override;
  Status hqSinkFormatMsgV(uint32_t msgId, char16_t* buf, uint64_t cap, uint64_t* outLen,
                          va_list args) override;
  Status hqSinkPostMsgV(uint32_t severity, uint32_t msgId, va_list args) override;
  void hqSinkLink(StatusSink*, uint32_t) override {}

  // UTF-8 text of the latest error, empty when none came.
  const std::string& lastError() const { return lastError_; }

 private:
  void keep(uint32_t severity, const char16_t* text, uint64_t length);

  HostKernel* kernel_;
  std::string lastError_;
};

}  // namespace hq
