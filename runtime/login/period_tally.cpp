/*
 * Opens a period at an address's first event and adds later ones to it until a sweep closes it;
 * time alone does not end a period.
 */
#include "runtime/login/period_tally.h"

namespace hq {

bool PeriodTally::count(const std::u16string& peer, Time now) {
  auto [it, opened] = periods_.try_emplace(peer, Period{now});
  if (!opened) ++it->second.untold;
  return opened;
}

std::vector<PeriodTally::Summary> PeriodTally::sweep(Time now, bool all) {
  std::vector<Summary> due;
  for (auto it = periods_.begin(); it != periods_.end();) {
    if (!all && now - it->second.start < period_) {
      ++it;
      continue;
    }
    // A lone event was told when it opened the period, so it needs no summary.
    if (it->second.untold > 0) due.push_back({it->first, it->second.untold});
    it = periods_.erase(it);
  }
  return due;
}

}  // namespace hq
