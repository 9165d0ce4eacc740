// Another hatcher's LoadBalance object as the remote-call transport hands it out: it records each
// call (descriptor index, parameters, time-out) and answers what the test sets, with the outputs
// the test's filler writes; a query finds the one other interface the test gives.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "hq/rux_remote.h"

namespace hq::testing {

class FakeLoadBalance final : public RuxRemoteInterface {
 public:
  struct Call {
    uint16_t index;
    std::vector<RuxRemoteValue> values;
    uint32_t timeoutMs;
  };

  explicit FakeLoadBalance(const RuxUuid& iid) : iid_(iid) {}

  Status addRef(CallCtx*, uint32_t*) override { return HQ_OK; }
  Status release(CallCtx*, uint32_t*) override {
    ++releases;
    return HQ_OK;
  }
  RuxRemoteInterface* asRemote() override { return this; }
  const RuxUuid& interfaceId() const override { return iid_; }
  // The other interface the test gave, when it is the one asked for.
  Status query(CallCtx*, const RuxUuid& iid, RuxRemoteInterface** out, uint32_t) override {
    queried.push_back(iid);
    *out = other && other->interfaceId() == iid ? other : nullptr;
    return *out ? HQ_OK : HQ_E_RUX_NO_INTERFACE;
  }
  Status call(CallCtx*, uint16_t index, RuxRemoteValue* values, uint32_t count, uint32_t timeoutMs,
              RuxRemoteFault* fault) override {
    if (during) during();
    {
      std::lock_guard lock(mutex_);
      calls.push_back({index, std::vector<RuxRemoteValue>(values, values + count), timeoutMs});
    }
    if (answer == HQ_OK && fill) fill(index, values);
    if (fault) *fault = raised;
    return answer;
  }

  std::vector<Call> calls;
  std::vector<RuxUuid> queried;
  FakeLoadBalance* other = nullptr;
  int releases = 0;
  Status answer = HQ_OK;
  RuxRemoteFault raised;
  std::function<void(uint16_t, RuxRemoteValue*)> fill;
  std::function<void()> during;  // runs inside the call, before it answers

 private:
  RuxUuid iid_;
  std::mutex mutex_;
};

}  // namespace hq::testing
