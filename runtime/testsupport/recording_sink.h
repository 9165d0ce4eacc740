// A StatusSink for tests that keeps every post (severity, message and its rendered arguments)
// and answers each post with a status the test chooses.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "hq/status_sink.h"
#include "runtime/testsupport/catalogue_text.h"

namespace hq::testing {

struct Post {
  uint32_t severity;
  uint32_t msgId;
  std::u16string text;
};

class RecordingSink final : public StatusSink {
 public:
  explicit RecordingSink(MessageRenderer render = catalogueText) : render_(render) {}

  void release() override {}
  Status hqSinkFormatV(const char16_t* fmt, uint32_t fmtLen, char16_t* buf, uint64_t cap,
                       uint64_t* outLen, va_list args) override {
    return wideFormatV(fmt, fmtLen, buf, cap, outLen, args);
  }
  void hqSinkPostTextV(uint32_t severity, const char16_t* fmt, uint32_t fmtLen, va_list args) override {
    char16_t buffer[1024];
    uint64_t length = 0;
    wideFormatV(fmt, fmtLen, buffer, std::size(buffer), &length, args);
    posts.push_back({severity, 0, std::u16string(buffer, length < std::size(buffer) ? length : 0)});
  }
  Status hqSinkFormatMsgV(uint32_t, char16_t*, uint64_t, uint64_t*, va_list) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status hqSinkPostMsgV(uint32_t severity, uint32_t msgId, va_list args) override {
    posts.push_back({severity, msgId, render_(msgId, args)});
    return answer ? answer(posts.size()) : HQ_OK;
  }
  void hqSinkLink(StatusSink*, uint32_t) override {}

  std::vector<uint32_t> ids() const {
    std::vector<uint32_t> out;
    for (const Post& post : posts) out.push_back(post.msgId);
    return out;
  }

  std::vector<Post> posts;
  // The status of the n-th post (1 = the first); unset: every post succeeds.
  std::function<Status(size_t n)> answer;

 private:
  MessageRenderer render_;
};

}  // namespace hq::testing
