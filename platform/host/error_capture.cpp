/*
 * Links itself to the kernel's status sink for its lifetime and keeps the last eight errors as
 * UTF-8. Formatting goes back to the kernel's sink; both post methods end in keep, and the readers
 * share its mutex.
 */
#include "platform/host/error_capture.h"

#include <algorithm>

#include "platform/kernel/utf_text.h"

namespace hq {
namespace {

constexpr uint64_t kTextCapacity = 1024;
constexpr size_t kKept = 8;

}  // namespace

ErrorCapture::ErrorCapture(HostKernel* kernel) : kernel_(kernel) {
  kernel_->statusSink()->hqSinkLink(this, 0);
}

// Unlinks first, so the kernel's sink is not left pointing at a destroyed object.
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
    keep(severity, 0, text, length);
}

Status ErrorCapture::hqSinkPostMsgV(uint32_t severity, uint32_t msgId, va_list args) {
  char16_t text[kTextCapacity];
  uint64_t length = 0;
  if (hqSinkFormatMsgV(msgId, text, kTextCapacity, &length, args) == HQ_OK)
    keep(severity, msgId, text, length);
  // A message that cannot be formatted is dropped, and the poster is still told HQ_OK.
  return HQ_OK;
}

void ErrorCapture::keep(uint32_t severity, uint32_t id, const char16_t* text, uint64_t length) {
  if (severity < HQ_SEV_ERROR) return;
  // Converted before locking, to hold the mutex only for the queue.
  std::string utf8 = utf16ToUtf8(text, length);
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept_.size() == kKept) kept_.pop_front();
  kept_.push_back({id, std::move(utf8)});
}

std::string ErrorCapture::lastError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_.empty() ? std::string() : kept_.back().text;
}

std::string ErrorCapture::story() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  for (const Kept& kept : kept_) text += (text.empty() ? "" : " ") + kept.text;
  return text;
}

// Searches from the newest entry back. With 5 "port in use", 9 "cannot start", 9 "stopped" kept,
// causeOf(9) finds "stopped", passes "cannot start" and returns "port in use". Without an entry
// for the status, the latest text is returned.
std::string ErrorCapture::causeOf(uint32_t failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto own = std::find_if(kept_.rbegin(), kept_.rend(), [failure](const Kept& k) { return k.id == failure; });
  if (own == kept_.rend()) return kept_.empty() ? std::string() : kept_.back().text;
  auto cause = std::find_if(own, kept_.rend(), [failure](const Kept& k) { return k.id != failure; });
  return cause == kept_.rend() ? own->text : cause->text;
}

}  // namespace hq
