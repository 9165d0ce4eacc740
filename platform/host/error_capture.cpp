#include "platform/host/error_capture.h"

#include "platform/kernel/utf_text.h"

namespace hq {
namespace {

constexpr uint64_t kTextCapacity = 1024;

}  // namespace

ErrorCapture::ErrorCapture(HostKernel* kernel) : kernel_(kernel) {
  kernel_->statusSink()->hqSinkLink(this, 0);
}

ErrorCapture::~ErrorCapture() { kernel_->statusSink()->hqSinkLink(nullptr, 0); }

Status ErrorCapture::hqSinkFormatV(const char16_t* fmt, uint32_t fmtLen, char16_t* buf,
                                   uint64_t cap, uint64_t* outLen, va_list args) {
  return kernel_->statusSink()->hqSinkFormatV(fmt, fmtLen, buf, cap, outLen, args);
}

Status ErrorCapture::hqSinkFormatMsgV(uint32_t msgId, char16_t* buf, uint64_t cap,
                                      uint64_t* outLen, va_list args) {
  return kernel_->statusSink()->hqSinkFormatMsgV(msgId, buf, cap, outLen, args);
}

void ErrorCapture::hqSinkPostTextV(uint32_t severity, const char16_t* fmt, uint32_t fmtLen,
                                   va_list args) {
  char16_t text[kTextCapacity];
  uint64_t length = 0;
  if (hqSinkFormatV(fmt, fmtLen, text, kTextCapacity, &length, args) == HQ_OK)
    keep(severity, text, length);
}

Status ErrorCapture::hqSinkPostMsgV(uint32_t severity, uint32_t msgId, va_list args) {
  char16_t text[kTextCapacity];
  uint64_t length = 0;
  if (hqSinkFormatMsgV(msgId, text, kTextCapacity, &length, args) == HQ_OK)
    keep(severity, text, length);
  return HQ_OK;
}

void ErrorCapture::keep(uint32_t severity, const char16_t* text, uint64_t length) {
  if (severity >= HQ_SEV_ERROR) lastError_ = utf16ToUtf8(text, length);
}

}  // namespace hq
