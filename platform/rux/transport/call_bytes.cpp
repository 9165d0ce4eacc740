#include "platform/rux/transport/call_bytes.h"

#include "platform/rux/transport/bounded_count.h"

namespace hq::transport {

namespace {

std::atomic<size_t> processBytes{0};

}  // namespace

Status CallBytes::take(size_t bytes, Hold* hold) {
  if (!addWithin(inFlight_, bytes, connectionBound_)) return HQ_E_RUX_MEMORY_BOUND;
  if (bytes <= kAlwaysRoom) {
    processBytes.fetch_add(bytes);
  } else if (!addWithin(processBytes, bytes, processBound_)) {
    inFlight_.fetch_sub(bytes);
    return HQ_E_RUX_MEMORY_BOUND;
  }
  *hold = Hold(nullptr, [this, bytes](void*) { give(bytes); });
  return HQ_OK;
}

void CallBytes::give(size_t bytes) {
  processBytes.fetch_sub(bytes);
  inFlight_.fetch_sub(bytes);
}

size_t CallBytes::processInFlight() { return processBytes.load(); }

}  // namespace hq::transport
