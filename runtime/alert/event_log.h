// The system log as the event log: one record per event, sent as a datagram to the local syslog
// socket. The text is carried as data, never as a format.
#pragma once

#include <cstdint>

namespace hq {

inline constexpr uint32_t HQ_EVENT_ALERT = 0xC0000960;

// Event types.
inline constexpr uint16_t HQ_EVENT_TYPE_ERROR = 1;
inline constexpr uint16_t HQ_EVENT_TYPE_WARNING = 2;
inline constexpr uint16_t HQ_EVENT_TYPE_INFORMATION = 4;

// Reports one event of `source` with its id and text; 1 when it was handed to the log, else 0.
// The log's own record of the sending process (its user among them) stands for the user
// identity of the event.
int hqEventLogReport(const char* source, uint16_t type, uint32_t eventId, const char* text,
                     uint64_t length);

// The socket the records go to; null restores the system's (/dev/log). The caller keeps the path
// alive while it is set.
void hqEventLogSetSocket(const char* path);

}  // namespace hq
