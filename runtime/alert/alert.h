// Alerts: one 8-bit text written at once to the console and the system log.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

inline constexpr uint32_t HQ_ALERT_CONSOLE = 1;
inline constexpr uint32_t HQ_ALERT_EVENT_LOG = 2;
// A message box that closes itself. A server has no display to show it on: the text goes to the
// console and the system log instead, and nothing blocks.
inline constexpr uint32_t HQ_ALERT_MESSAGE_BOX = 4;

// Writes `length` bytes of `text` (need not be terminated) followed by a line feed to the
// console (standard error, else the controlling terminal, else nowhere), and as one error record
// to the system log under the source "Zel" and event id HQ_EVENT_ALERT. Failures of a channel are
// silent; HQ_E_NOMEM when no copy of the text could be made and more than the console was asked.
Status hqAlertWrite(const char* text, uint64_t length, uint32_t channels);

}  // namespace hq
