// A caller's session for tests: a fixed user whose authorization makes it an administrator or
// not, as the test sets, and grants the permissions `grants` admits (every one without it).
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "hq/rux.h"

namespace hq::testing {

class FixedSession final : public RuxSession, public RuxAuthorization {
 public:
  explicit FixedSession(std::u16string user, uint8_t isAdministrator = 0)
      : administrator(isAdministrator), user_(std::move(user)) {}

  void addRef() override {}
  void release() override {}
  RuxAuthorization* authorization() override { return this; }
  const char16_t* userName(uint32_t* length) override {
    *length = static_cast<uint32_t>(user_.size());
    return user_.data();
  }
  Status authorizeCall(CallCtx*, uint8_t* isAdministrator, RuxSession*) override {
    ++asked;
    *isAdministrator = administrator;
    return answer;
  }
  Status checkPermission(CallCtx*, uint32_t permission, RuxString** references, uint32_t* count) override {
    if (!grants) return HQ_OK;
    auto granted = [&](RuxString* reference) {
      return grants(permission, std::u16string_view(reference->text(), reference->units()));
    };
    RuxString** end = std::stable_partition(references, references + *count, granted);
    *count = static_cast<uint32_t>(end - references);
    return HQ_OK;
  }

  uint8_t administrator;
  Status answer = HQ_OK;        // what authorizeCall answers
  // Whether a permission is granted on a reference; null grants all.
  std::function<bool(uint32_t permission, std::u16string_view reference)> grants;
  std::atomic<int> asked{0};    // authorizeCall's calls

 private:
  std::u16string user_;
};

}  // namespace hq::testing
