// Dumps a buffer as catalogue messages of up to 16 bytes a line. A line of n bytes is message
// family base + n - 1 with the arguments: the family's caller values (64-bit), the address of the
// line's first byte, the n byte values, then n display characters (the byte itself from 32 to 126,
// else "."). The catalogue lays the line out; the routines only choose the message and arguments.
//
// Outputs:
//   ...Stack     to a sink, severity 1, the partial line first and then the full lines from the
//                last to the first (a sink read last-in first-out shows address order); stops
//                after the first full line whose post fails; returns the last post's status.
//   ...StackFwd  to a sink in address order; returns at once with the first failing status.
//   ...Log       to a logger at level 9 with no level test: these records are written even when
//                the logger is off, so never dump a buffer that may hold a secret with them.
//   ...LogLevel  to a logger at the caller's level, each line only when the logging gate passes.
#pragma once

#include <cstdint>

#include "hq/logger.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

// Families: no caller values, two, one (A) and one (B).
inline constexpr uint32_t HQ_DUMP_LINE = 0x807fc200u;
inline constexpr uint32_t HQ_DUMP_LINE_PAIR = 0x807fc210u;
inline constexpr uint32_t HQ_DUMP_LINE_TAGA = 0x807fc220u;
inline constexpr uint32_t HQ_DUMP_LINE_TAGB = 0x807fc230u;

// The level of the ...Log routines: above HQ_LOG_OFF.
inline constexpr uint32_t HQ_DUMP_LOG_LEVEL = 9;

Status hqDumpBufStack(StatusSink* sink, const void* buffer, uint64_t length);
Status hqDumpBufPairStack(StatusSink* sink, uint64_t a, uint64_t b, const void* buffer, uint64_t length);
Status hqDumpBufTagAStack(StatusSink* sink, uint64_t a, const void* buffer, uint64_t length);
Status hqDumpBufTagBStack(StatusSink* sink, uint64_t a, const void* buffer, uint64_t length);

Status hqDumpBufLog(Logger* logger, const void* buffer, uint64_t length);
Status hqDumpBufPairLog(Logger* logger, uint64_t a, uint64_t b, const void* buffer, uint64_t length);
Status hqDumpBufTagALog(Logger* logger, uint64_t a, const void* buffer, uint64_t length);
Status hqDumpBufTagBLog(Logger* logger, uint64_t a, const void* buffer, uint64_t length);

Status hqDumpBufLogLevel(Logger* logger, int32_t level, const void* buffer, uint64_t length);
Status hqDumpBufPairLogLevel(Logger* logger, int32_t level, uint64_t a, uint64_t b, const void* buffer,
                             uint64_t length);
Status hqDumpBufTagALogLevel(Logger* logger, int32_t level, uint64_t a, const void* buffer, uint64_t length);
Status hqDumpBufTagBLogLevel(Logger* logger, int32_t level, uint64_t a, const void* buffer, uint64_t length);

Status hqDumpBufStackFwd(StatusSink* sink, const void* buffer, uint64_t length);
Status hqDumpBufPairStackFwd(StatusSink* sink, uint64_t a, uint64_t b, const void* buffer, uint64_t length);
Status hqDumpBufTagAStackFwd(StatusSink* sink, uint64_t a, const void* buffer, uint64_t length);
Status hqDumpBufTagBStackFwd(StatusSink* sink, uint64_t a, const void* buffer, uint64_t length);

}  // namespace hq
