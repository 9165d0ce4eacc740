/*
 * Counts call bytes against the connection first and the process second, undoing the first when
 * the second refuses. The hold's deleter calls give() on this object, which must therefore outlive
 * every hold.
 */
#include "platform/rux/transport/call_bytes.h"

namespace hq::transport {

namespace {

std::atomic<size_t> processBytes{0};

// Adds `bytes` to `counter` unless that passes `bound`.
bool reserve(std::atomic<size_t>& counter, size_t bytes, size_t bound) {
  size_t now = counter.load();
  do {
    // Testing `bytes > bound` first keeps the subtraction from wrapping; a failed exchange reloads
    // `now`.
    if (bytes > bound || now > bound - bytes) return false;
  } while (!counter.compare_exchange_weak(now, now + bytes));
  return true;
}

}  // namespace

Status CallBytes::take(size_t bytes, Hold* hold) {
  if (!reserve(inFlight_, bytes, connectionBound_)) return HQ_E_RUX_MEMORY_BOUND;
  if (!reserve(processBytes, bytes, processBound_)) {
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
