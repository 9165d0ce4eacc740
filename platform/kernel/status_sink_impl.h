// The kernel's status sink: formats posts with the message catalogue, keeps the latest ones for
// whoever inspects the sink (tests, the host's diagnostics), writes each to the kernel log and
// passes it on to a linked sink.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hq/logger.h"
#include "hq/status_sink.h"
#include "platform/kernel/logger_impl.h"

namespace hq {

struct SinkPost {
  uint32_t severity;
  uint32_t msgId;  // 0 for a text post
  std::u16string text;
};

class KernelStatusSink final : public StatusSink {
 public:
  static constexpr size_t kKeptPosts = 256;

  // A sink the kernel owns ignores release(); the kernel deletes it at its end.
  KernelStatusSink(const char* name, LoggerImpl* log, bool kernelOwned);

  void release() override;
  Status hqSinkFormatV(const char16_t* fmt, uint32_t fmtLen, char16_t* buf, uint64_t cap,
                       uint64_t* outLen, va_list args) override;
  void hqSinkPostTextV(uint32_t severity, const char16_t* fmt, uint32_t fmtLen,
                       va_list args) override;
  Status hqSinkFormatMsgV(uint32_t msgId, char16_t* buf, uint64_t cap, uint64_t* outLen,
                          va_list args) override;
  Status hqSinkPostMsgV(uint32_t severity, uint32_t msgId, va_list args) override;
  void hqSinkLink(StatusSink* other, uint32_t reserved) override;
  void hqSinkEachPost(PostVisitor visit, void* context) override;

  // Oldest first, at most kKeptPosts.
  std::vector<SinkPost> recentPosts();

 private:
  using ForeignPost = std::function<void(StatusSink*)>;

  // Keeps the post, logs it when this sink received it first, and passes it on: to a kernel sink
  // as it is, to any other sink through forward (which re-posts the caller's arguments).
  void deliver(const SinkPost& post, bool logged, const ForeignPost& forward);
  void log(const SinkPost& post);
  bool reaches(const StatusSink* target);

  std::mutex mutex_;
  std::deque<SinkPost> posts_;
  StatusSink* link_ = nullptr;
  std::string name_;
  LoggerImpl* log_;
  bool kernelOwned_;
};

}  // namespace hq
