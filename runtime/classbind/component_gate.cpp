/*
 * Keeps the one counter that enter and close of every class share.
 */
#include "runtime/classbind/component_gate.h"

namespace hq {

std::atomic<uint64_t>& ruxComponentEntering() {
  static std::atomic<uint64_t> entering{0};
  return entering;
}

}  // namespace hq
