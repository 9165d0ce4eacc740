// What hqserver's queue modes (MQ and JMS) share: the stop signals, the launcher's end, their log
// lines and the pause after a failure.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "hq/mqi.h"

namespace hqserver {

inline constexpr char kQueueStopPrefix[] = "OBJMQ_STOP:";
inline constexpr MQLONG kQueueWaitMs = 1000;  // how often a wait looks at the stop signals

// SIGTERM and SIGINT end the wait for a message (no SA_RESTART); a signal the server was told to
// ignore (--ignore-term) stays ignored.
void catchStopSignals();
bool stopSignalled();

// A queue server lives no longer than the hatcher that launched it: a hatcher that ended without
// its stop messages (killed, crashed) leaves its sessions to no one, and a hatcher started in its
// place puts stop messages for its own sessions only, which the orphans would otherwise take off
// the queue. The launcher is the parent at the start; once the server is another's child (the
// system hands orphans on), the launcher has ended.
void rememberLauncher();
bool launcherEnded();

// Neither a stop signal came nor the launcher ended.
bool keepServing();
// The line that says why serving stopped: a stop signal, or the launcher's end.
void sayWhyServingStopped();

// "hqserver: " and the text, on standard error.
void say(const std::string& text);

// Outside text for a log line: at most 64 bytes, anything but printable ASCII as '?'.
std::string printable(const std::string& text);

// "CALL failed: completion code C, reason R (the layer's words)".
std::string failure(const char* call, MQLONG compCode, MQLONG reason);

// A text into a fixed MQ field, zero-padded, cut at the field's size.
template <size_t N>
void putField(MQCHAR (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

// Sleeps about ms, or less once serving should stop (keepServing).
void pauseUnlessStopped(unsigned ms);

// The pause after a failure: it doubles from 0.2 s up to 5 s (0: none yet), and is logged.
void pauseAfterFailure(unsigned* pauseMs);

}  // namespace hqserver
