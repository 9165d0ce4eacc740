/*
 * Plugs the two logging functions into the login throttle: logLoginRefused for a refusal,
 * logSummary for a count of untold ones, logged as a warning with address and period.
 */
#include "platform/rux/serving/remote_logins.h"

#include "hq/log_level.h"
#include "platform/rux/serving/refusal_log.h"
#include "runtime/frame/log.h"

namespace hq::rux {

namespace {

void logSummary(const std::u16string& address, uint32_t untold) {
  HQ_LOG_MSG(remoteCallLogger(), LOG_WARN, HQ_MSG_RUX_BAD_LOGINS, untold,
             static_cast<int>(address.size()), address.data(),
             static_cast<uint32_t>(LoginThrottle::kSummaryPeriod.count()));
}

}  // namespace

RemoteLogins::RemoteLogins() : ThrottledLogins({logLoginRefused, logSummary}) {}

}  // namespace hq::rux
