// The random host order the grid algorithm falls back on when no grid answers.
#include <vector>

#include "algorithms/pickgrid/grid_choice.h"
#include "runtime/clock/clock.h"

namespace hq {
namespace {

constexpr uint64_t kModulus = 2147483647;  // 2^31 - 1
constexpr uint64_t kMultiplier = 397204094;

}  // namespace

uint32_t lsfRandom(uint32_t* state) {
  // The clock's hundredths, truncated to 32 bits, may reach the modulus, whose multiples would
  // give 0 for ever after.
  if (*state == 0) {
    const double hundredths = hqTimeNow(nullptr) * 100;
    *state = uint32_t(uint32_t(hundredths > 0 ? uint64_t(hundredths) : 0) % kModulus);
    if (*state == 0) *state = 1;
  }
  const uint64_t product = uint64_t(*state) * kMultiplier;
  uint64_t next = (product & kModulus) + (product >> 31);
  if (next >= kModulus) next -= kModulus;
  *state = uint32_t(next);
  return *state;
}

std::u16string lsfRandomOrder(uint32_t* state, const GridHostList& hosts) {
  const std::vector<std::u16string>& names = hosts.names();
  const size_t count = names.size();
  std::vector<bool> taken(count, false);
  std::u16string order;
  for (size_t left = count; left > 0; --left) {
    size_t slot = lsfRandom(state) % left;
    while (taken[slot]) slot = (slot + 1) % count;
    taken[slot] = true;
    if (!order.empty()) order.push_back(u',');
    order.append(names[slot]);
  }
  return order;
}

}  // namespace hq
