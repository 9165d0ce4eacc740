// The reference UseSession hands out for one client session of the hosting server. It is counted
// like any runtime reference and offers nothing to administer the session by: a caller that asks
// it for SessionAdministration finds no such interface.
#pragma once

#include <atomic>

#include "hq/rux.h"

namespace hq::rux {

class SessionObject final : public RuxInterface {
 public:
  // With the caller's use; null when memory runs out.
  static SessionObject* make(const RuxUuid& sessionId);

  Status addRef(CallCtx* ctx, uint32_t* count) override;
  Status release(CallCtx* ctx, uint32_t* count) override;

  const RuxUuid& sessionId() const { return sessionId_; }

 private:
  explicit SessionObject(const RuxUuid& sessionId) : sessionId_(sessionId) {}
  ~SessionObject() = default;

  std::atomic<uint32_t> uses_{1};
  const RuxUuid sessionId_;
};

}  // namespace hq::rux
