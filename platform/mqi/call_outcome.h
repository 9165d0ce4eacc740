// What one MQI call comes to: its completion and reason codes and, when it did not end well, the
// words behind them (hq::mqi::lastErrorText).
#pragma once

#include <string>

#include "hq/mqi.h"

namespace hq::mqi {

struct CallOutcome {
  MQLONG compCode = MQCC_OK;
  MQLONG reason = MQRC_NONE;
  std::string why;

  bool ok() const { return compCode == MQCC_OK; }
  bool failed() const { return compCode == MQCC_FAILED; }
};

inline CallOutcome callFailed(MQLONG reason, std::string why) {
  return {MQCC_FAILED, reason, std::move(why)};
}

inline CallOutcome callWarned(MQLONG reason, std::string why) {
  return {MQCC_WARNING, reason, std::move(why)};
}

// Hands the outcome to the caller's code words (either may be null) and keeps its words as this
// thread's last error text.
void reportOutcome(const CallOutcome& outcome, PMQLONG compCode, PMQLONG reason);

}  // namespace hq::mqi
