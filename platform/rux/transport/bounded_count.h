// A count that stays within a bound under concurrent takers, with no lock.
#pragma once

#include <atomic>
#include <cstddef>

namespace hq::transport {

// Adds `amount` to `counter` unless that passes `bound`; false (nothing added) then.
inline bool addWithin(std::atomic<size_t>& counter, size_t amount, size_t bound) {
  size_t now = counter.load();
  do {
    if (amount > bound || now > bound - amount) return false;
  } while (!counter.compare_exchange_weak(now, now + amount));
  return true;
}

}  // namespace hq::transport
