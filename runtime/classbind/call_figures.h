// The component's call figures around one call of a launched server's method: the call is
// counted as active while its implementation runs, and its end time and run time are kept on the
// runtime's server-information record of the component. A failed call ends like any other, so
// the active count always comes back down. The class does not count calls on an owner's record:
// only classes that ask for that do.
#pragma once

#include "hq/rux_data.h"
#include "hq/rux_server_info.h"
#include "runtime/clock/clock.h"

namespace hq {

class RuxCallFigures {
 public:
  // `info` null: nothing is kept (a component without a record).
  explicit RuxCallFigures(ServerInfoRec* info) : info_(info) {
    if (!info_) return;
    info_->activeCalls.fetch_add(1);
    start_ = hqTimeNowAdj();
  }
  ~RuxCallFigures() {
    if (!info_) return;
    info_->callEnded(start_, hqTimeNowAdj());
    info_->activeCalls.fetch_sub(1);
  }
  RuxCallFigures(const RuxCallFigures&) = delete;
  RuxCallFigures& operator=(const RuxCallFigures&) = delete;

 private:
  ServerInfoRec* info_;
  double start_ = 0;
};

}  // namespace hq
