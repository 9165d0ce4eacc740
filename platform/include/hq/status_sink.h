// StatusSink: where failures are posted with a severity (1 info .. 4 error).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "hq/status.h"

namespace hq {

class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void release() = 0;                                                      // slot 2
  // Formats a wide printf format into the caller's buffer; HQ_E_BUFFER_TOO_SMALL when it does not
  // fit (nothing past the capacity is written).
  virtual Status hqSinkFormatV(const char16_t* fmt, uint32_t fmtLen, char16_t* buf, uint64_t cap,
                               uint64_t* outLen, va_list args) = 0;                // slot 4
  virtual void hqSinkPostTextV(uint32_t severity, const char16_t* fmt, uint32_t fmtLen,
                               va_list args) = 0;                                  // slot 5
  virtual Status hqSinkFormatMsgV(uint32_t msgId, char16_t* buf, uint64_t cap, uint64_t* outLen,
                                  va_list args) = 0;                               // slot 6
  virtual Status hqSinkPostMsgV(uint32_t severity, uint32_t msgId, va_list args) = 0;  // slot 7
  // While linked, posts to this sink also reach the other sink; null undoes the link.
  virtual void hqSinkLink(StatusSink* other, uint32_t reserved) = 0;
  // Hands each post the sink keeps, oldest first, to visit (message id 0 for a text post; the
  // text formatted). A sink that keeps none hands nothing.
  using PostVisitor = void (*)(void* context, uint32_t severity, uint32_t msgId,
                               const char16_t* text, uint64_t length);
  virtual void hqSinkEachPost(PostVisitor visit, void* context) {
    (void)visit;
    (void)context;
  }
};

}  // namespace hq
