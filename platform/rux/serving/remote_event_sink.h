// The sink an advise over a served connection hands to the component's source. Its deliver copies
// the event into the subscription's bounded queue on the connection and returns: the thread that
// fires never waits on the peer. An event that finds the queue full is dropped and counted, and
// each run of drops is logged once, with its count, on "Rux.Remote" when it ends (the next event
// that fits, or the end of the subscription).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "hq/rux.h"
#include "platform/rux/transport/event_outbox.h"

namespace hq::rux {

class RemoteEventSink final : public RuxEventSink {
 public:
  // Made with two uses: the runtime's and the one an accepted advise hands to the source.
  RemoteEventSink(std::shared_ptr<transport::EventOutbox> outbox, uint32_t cookie,
                  std::u16string user, uint64_t connectionId);

  // HQ_OK also for an event that was dropped (counted and logged) or that came after the
  // subscription ended; HQ_E_RUX_VALUE_KIND for a value an event cannot carry.
  Status deliver(uint16_t event, const RuxEventValue* values, uint32_t count) override;
  void release() override;

  uint64_t dropped() const { return dropped_.load(); }

 private:
  ~RemoteEventSink();
  void logDrops();

  const std::shared_ptr<transport::EventOutbox> outbox_;
  const uint32_t cookie_;
  const std::u16string user_;
  const uint64_t connectionId_;
  std::atomic<int> uses_{2};
  std::atomic<uint64_t> dropped_{0};      // since the subscription began
  std::atomic<uint64_t> dropsUnlogged_{0};  // of the run of drops not logged yet
};

}  // namespace hq::rux
