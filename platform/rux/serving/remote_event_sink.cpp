/*
 * Passes a component's events to a remote subscriber without making the source wait. deliver
 * copies the values into a wire event and posts it to the outbox; a full outbox adds to two
 * counters, one for the whole subscription and one for the current run of drops, which logDrops
 * empties. Sources may share a sink between threads, so counters and use count are atomic.
 */
#include "platform/rux/serving/remote_event_sink.h"

#include "hq/log_level.h"
#include "platform/rux/serving/refusal_log.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"

namespace hq::rux {

namespace {

// An event value as the wire carries it; false for a kind no event carries.
bool wireValue(const RuxEventValue& value, wire::CallValue* out) {
  out->kind = value.kind;
  switch (value.kind) {
    case RUX_ARG_UUID: out->data = value.id; return true;
    case RUX_ARG_STRING:
      // A view without a data pointer is a null string, as opposed to an empty one.
      out->data = value.text.data() ? std::optional<std::u16string>(value.text) : std::nullopt;
      return true;
    case RUX_ARG_ARRAY:
      out->data = value.array ? std::optional<wire::WireElements>(std::vector<std::u16string>(
                                    value.array, value.array + value.arrayCount))
                              : std::nullopt;
      return true;
    default: return false;
  }
}

}  // namespace

RemoteEventSink::RemoteEventSink(std::shared_ptr<transport::EventOutbox> outbox, uint32_t cookie,
                                 std::u16string user, uint64_t connectionId)
    : outbox_(std::move(outbox)),
      cookie_(cookie),
      user_(std::move(user)),
      connectionId_(connectionId) {}

RemoteEventSink::~RemoteEventSink() { logDrops(); }

Status RemoteEventSink::deliver(uint16_t event, const RuxEventValue* values, uint32_t count) {
  wire::Event copy{cookie_, event, std::vector<wire::CallValue>(count)};
  // Every value is converted before the post, so an event with an unsupported kind is not sent in
  // part.
  for (uint32_t i = 0; i < count; ++i)
    if (!wireValue(values[i], &copy.values[i])) return HQ_E_RUX_VALUE_KIND;
  Status status = outbox_->post(copy);
  if (status == HQ_E_RUX_BUSY) {
    dropped_.fetch_add(1);
    dropsUnlogged_.fetch_add(1);
    return HQ_OK;
  }
  // An event that fits ends the run: after three drops, the next accepted event logs one line with
  // the count 3.
  if (status == HQ_OK && dropsUnlogged_.load() != 0) logDrops();
  return status == HQ_E_CLOSED ? HQ_OK : status;
}

void RemoteEventSink::logDrops() {
  // Reading and resetting in one step keeps two threads from logging the same drops twice.
  uint64_t count = dropsUnlogged_.exchange(0);
  if (count == 0) return;
  HQ_LOG_MSG(remoteCallLogger(), LOG_WARN, HQ_MSG_RUX_EVENTS_DROPPED,
             static_cast<unsigned long long>(count), cookie_, static_cast<int>(user_.size()),
             user_.data(), static_cast<unsigned long long>(connectionId_));
}

void RemoteEventSink::release() {
  // fetch_sub returns the count before the decrement, so 1 marks the last use; the destructor then
  // logs drops still uncounted in the log.
  if (uses_.fetch_sub(1) == 1) delete this;
}

}  // namespace hq::rux
