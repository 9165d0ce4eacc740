#include "platform/kernel/status_sink_impl.h"


#include "hq/text.h"
#include "platform/kernel/format/wide_format.h"
#include "platform/kernel/logger_impl.h"
#include "platform/kernel/message_catalogue.h"
#include "platform/kernel/utf_text.h"

namespace hq {

KernelStatusSink::KernelStatusSink(const char* name, LoggerImpl* log, bool kernelOwned)
    : name_(name ? name : ""), log_(log), kernelOwned_(kernelOwned) {}

void KernelStatusSink::release() {
  if (!kernelOwned_) delete this;
}

Status KernelStatusSink::hqSinkFormatV(const char16_t* fmt, uint32_t fmtLen, char16_t* buf,
                                       uint64_t cap, uint64_t* outLen, va_list args) {
  return wideFormatV(fmt, fmtLen, buf, cap, outLen, args);
}

Status KernelStatusSink::hqSinkFormatMsgV(uint32_t msgId, char16_t* buf, uint64_t cap,
                                          uint64_t* outLen, va_list args) {
  return formatMessageInto(msgId, buf, cap, outLen, args);
}

// A format that cannot be applied is kept as plain text: the post still says what happened.
void KernelStatusSink::hqSinkPostTextV(uint32_t severity, const char16_t* fmt, uint32_t fmtLen,
                                       va_list args) {
  va_list forwarded;
  va_copy(forwarded, args);
  SinkPost post{severity, 0, {}};
  if (fmt && formatToString(fmt, fmtLen, post.text, args) != HQ_OK)
    post.text.assign(fmt, fmtLen ? fmtLen : textLength(fmt));
  deliver(post, false, [&](StatusSink* other) {
    other->hqSinkPostTextV(severity, fmt, fmtLen, forwarded);
  });
  va_end(forwarded);
}

Status KernelStatusSink::hqSinkPostMsgV(uint32_t severity, uint32_t msgId, va_list args) {
  va_list forwarded;
  va_copy(forwarded, args);
  SinkPost post{severity, msgId, {}};
  if (formatMessage(msgId, post.text, args) != HQ_OK) {
    const char16_t* format = catalogueFormat(msgId);
    post.text = format ? format : u"";
  }
  deliver(post, false, [&](StatusSink* other) {
    other->hqSinkPostMsgV(severity, msgId, forwarded);
  });
  va_end(forwarded);
  return HQ_OK;
}

// The first sink of the chain that logs logs the post, once: a made sink linked to the kernel's
// has its posts logged there.
void KernelStatusSink::deliver(const SinkPost& post, bool logged, const ForeignPost& forward) {
  StatusSink* next;
  {
    std::lock_guard lock(mutex_);
    posts_.push_back(post);
    if (posts_.size() > kKeptPosts) posts_.pop_front();
    next = link_;
  }
  if (!logged && log_) {
    log(post);
    logged = true;
  }
  if (!next) return;
  if (auto* kernelSink = dynamic_cast<KernelStatusSink*>(next))
    kernelSink->deliver(post, logged, forward);
  else
    forward(next);
}

void KernelStatusSink::log(const SinkPost& post) {
  // A warning (an extension the caller may or may not need) is no information to pass over.
  uint32_t level = post.severity >= HQ_SEV_ERROR ? LOG_ERROR : post.severity == HQ_SEV_3 ? LOG_WARN : LOG_INFO;
  if (!log_ || !logGate(*log_, level)) return;
  std::string head = name_.empty() ? std::string("status") : name_;
  std::u16string line = utf8ToUtf16(head + ": ") + post.text;
  log_->writeMessage(level, post.msgId, line.c_str());
}

// Whether following links from this sink arrives at target.
bool KernelStatusSink::reaches(const StatusSink* target) {
  KernelStatusSink* sink = this;
  while (sink) {
    if (sink == target) return true;
    std::lock_guard lock(sink->mutex_);
    sink = dynamic_cast<KernelStatusSink*>(sink->link_);
  }
  return false;
}

// A link that would close a ring is refused: every post would go round it for ever.
void KernelStatusSink::hqSinkLink(StatusSink* other, uint32_t) {
  auto* kernelSink = dynamic_cast<KernelStatusSink*>(other);
  if (kernelSink && kernelSink->reaches(this)) return;
  std::lock_guard lock(mutex_);
  link_ = other;
}

void KernelStatusSink::hqSinkEachPost(PostVisitor visit, void* context) {
  for (const SinkPost& post : recentPosts())
    visit(context, post.severity, post.msgId, post.text.data(), post.text.size());
}

std::vector<SinkPost> KernelStatusSink::recentPosts() {
  std::lock_guard lock(mutex_);
  return {posts_.begin(), posts_.end()};
}

}  // namespace hq
