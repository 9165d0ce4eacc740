// The bounds every connection of the listener service lives within.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hq/hqruxsam.h"

namespace hq {

// The most bytes a connection may send before a protocol takes it, and the longest Bridge
// request: checked before anything of that size is allocated.
inline constexpr uint32_t kInputLimit = 64 * 1024;
// A read that waits for bytes gives up after this long (a silent peer must not hold a callback
// thread for ever).
inline constexpr int kReadTimeoutMs = int(HQ_LISTENER_READ_TIMEOUT_MS);
// A connection that has ended reads and drops at most this much of its peer's input while it
// waits for the peer to close.
inline constexpr uint64_t kLingerInputLimit = 64 * 1024;
// Once the peer has taken every byte, the end of stream among them, it has this long to close.
inline constexpr int kLingerAfterDeliveryMs = 3 * 1000;
// A listener out of descriptors tries its accept again after this long, rather than at once.
inline constexpr int kAcceptPauseMs = 100;
// Without a setting, a port holds at most this share of the open-file limit, so that a flood on
// one port leaves descriptors for the others, the log and the launched servers.
inline constexpr uint32_t kPortShareNumerator = 3;
inline constexpr uint32_t kPortShareDenominator = 4;
// Decrypted bytes of a relayed TLS client waiting for the launched server's end of the socket
// pair: the client is not read while this many wait.
inline constexpr size_t kRelayBuffer = 64 * 1024;
// Threads running protocol handlers and conversation entries; while the service is idle one of
// them waits for readiness.
inline constexpr uint32_t kCallbackThreads = 4;

}  // namespace hq
