// The call figures the runtime keeps beside a component reference: how many calls are inside the
// component's methods, how many have ended, when the latest one ended and how long they ran in all. Calls of one
// component run on several threads at once and nothing serialises them here, so every figure is
// an atomic and the two times change only through a compare-and-swap loop: no update is lost.
#pragma once

#include <atomic>
#include <cstdint>

namespace hq {

struct CompRef;

struct ServerInfoRec {
  std::atomic<double> totalCallTime{0};  // seconds, the sum of every counted call's run time
  std::atomic<double> lastCallEnd{0};    // seconds on the kernel clock (hqTimeNowAdj)
  std::atomic<uint64_t> activeCalls{0};  // counted calls inside their method now
  std::atomic<uint64_t> calls{0};        // counted calls that have ended
  CompRef* owner = nullptr;              // the owning server component, or null

  // A counted call ran from `start` to `end`: its time is added, and the end is kept unless a
  // call that ended later was kept already.
  void callEnded(double start, double end) {
    double total = totalCallTime.load();
    while (!totalCallTime.compare_exchange_weak(total, total + (end - start))) {
    }
    calls.fetch_add(1);
    double last = lastCallEnd.load();
    while (last < end && !lastCallEnd.compare_exchange_weak(last, end)) {
    }
  }
};

}  // namespace hq
