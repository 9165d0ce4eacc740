// A status sink that keeps what is posted to it, each post with the text the kernel's catalogue
// makes of it. Linked to the kernel's sink, it sees every post made there.
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "hq/kernel.h"

namespace hq::testing {

class RecordingSink final : public StatusSink {
 public:
  struct Post {
    uint32_t severity;
    uint32_t msgId;
    std::u16string text;
  };

  explicit RecordingSink(HostKernel* kernel) : kernel_(kernel) {}

  void release() override {}
  Status hqSinkFormatV(const char16_t*, uint32_t, char16_t*, uint64_t, uint64_t*, va_list) override {
    return HQ_E_NOT_SUPPORTED;
  }
  void hqSinkPostTextV(uint32_t severity, const char16_t*, uint32_t, va_list) override {
    std::lock_guard<std::mutex> guard(mutex_);
    posts_.push_back({severity, 0, {}});
  }
  Status hqSinkFormatMsgV(uint32_t, char16_t*, uint64_t, uint64_t*, va_list) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status hqSinkPostMsgV(uint32_t severity, uint32_t msgId, va_list args) override {
    char16_t text[512];
    uint64_t length = 0;
    va_list copy;
    va_copy(copy, args);
    if (kernel_->statusSink()->hqSinkFormatMsgV(msgId, text, 512, &length, copy) != HQ_OK) length = 0;
    va_end(copy);
    std::lock_guard<std::mutex> guard(mutex_);
    posts_.push_back({severity, msgId, std::u16string(text, length)});
    return HQ_OK;
  }
  void hqSinkLink(StatusSink*, uint32_t) override {}

  std::vector<Post> posts() {
    std::lock_guard<std::mutex> guard(mutex_);
    return posts_;
  }
  std::vector<Post> postsAt(uint32_t severity) {
    std::vector<Post> out;
    for (const Post& post : posts())
      if (post.severity == severity) out.push_back(post);
    return out;
  }

 private:
  HostKernel* kernel_;
  std::mutex mutex_;
  std::vector<Post> posts_;
};

}  // namespace hq::testing
