// A reference the peer exported, as the runtime hands it to a method: counted like any runtime
// reference, and calling back across the connection it came over. Its last release hands the
// peer's use back.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "hq/rux.h"
#include "platform/rux/serving/connection_link.h"
#include "platform/rux/wire/frame_bodies.h"

namespace hq::rux {

class RemoteReference final : public RuxInterface {
 public:
  // Takes the use of `ref` the peer handed over; null when memory runs out (the use is then
  // handed back).
  static RemoteReference* make(std::shared_ptr<ConnectionLink> link, const wire::WireRef& ref);

  Status addRef(CallCtx* ctx, uint32_t* count) override;
  Status release(CallCtx* ctx, uint32_t* count) override;

  // Calls method `index` of the peer's object. HQ_OK: *reply holds its answer; else the peer's
  // error frame, HQ_E_TIMEOUT, or HQ_E_CLOSED once the connection ended.
  Status call(uint16_t index, std::vector<wire::CallValue> args, wire::Reply* reply);

  const wire::WireRef& ref() const { return ref_; }
  const ConnectionLink* link() const { return link_.get(); }

 private:
  RemoteReference(std::shared_ptr<ConnectionLink> link, const wire::WireRef& ref);
  ~RemoteReference() = default;

  std::shared_ptr<ConnectionLink> link_;
  const wire::WireRef ref_;
  std::atomic<uint64_t> uses_{1};
};

}  // namespace hq::rux
