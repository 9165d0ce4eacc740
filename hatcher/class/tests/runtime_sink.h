// The runtime's side of a subscription, as the event tests advise it on a component's source.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "hq/rux.h"

namespace hq::testing {

// The runtime's side of a subscription: what reached it (copied, as a real one must), and how
// often the source let go of it.
class RuntimeSink final : public RuxEventSink {
 public:
  struct Delivered {
    uint16_t event;
    std::vector<uint32_t> kinds;
    RuxUuid id;
    std::vector<std::u16string> texts;
    std::vector<std::u16string> array;
  };
  Status deliver(uint16_t event, const RuxEventValue* values, uint32_t count) override {
    Delivered d{event, {}, {}, {}, {}};
    for (uint32_t i = 0; i < count; ++i) {
      d.kinds.push_back(values[i].kind);
      if (values[i].kind == RUX_ARG_UUID) d.id = values[i].id;
      if (values[i].kind == RUX_ARG_STRING) d.texts.emplace_back(values[i].text);
      if (values[i].kind == RUX_ARG_ARRAY)
        d.array.assign(values[i].array, values[i].array + values[i].arrayCount);
    }
    std::lock_guard lock(mutex);
    delivered.push_back(std::move(d));
    return HQ_OK;
  }
  void release() override { ++releases; }
  size_t count() {
    std::lock_guard lock(mutex);
    return delivered.size();
  }

  std::mutex mutex;
  std::vector<Delivered> delivered;
  std::atomic<int> releases{0};
};

}  // namespace hq::testing
