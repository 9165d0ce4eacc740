// Keeps the texts of the latest errors posted to the kernel's status sink, so that a start that
// fails, or a failure that stops the Server Hatcher, can say why on standard error even when the
// log goes to a file. Errors come from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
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
  std::string lastError();
  // The errors kept, oldest first, one after the other: a start that fails is told by its cause
  // (a port in use) as well as by its end (the configuration cannot be built).
  std::string story();
  // Why the failure with this status came: the latest error posted before it that is not itself
  // one of the failure's own messages (they only say what failed); else its own text.
  std::string causeOf(uint32_t failure);

 private:
  struct Kept {
    uint32_t id;  // 0 for a plain text
    std::string text;
  };
  void keep(uint32_t severity, uint32_t id, const char16_t* text, uint64_t length);

  HostKernel* kernel_;
  std::mutex mutex_;
  std::deque<Kept> kept_;  // the latest few, oldest first
};

}  // namespace hq
