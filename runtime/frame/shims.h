// Host-call shims: each gathers its variable arguments into a va_list and calls one kernel slot.
// Formats are wide printf formats of the kernel: %s UTF-16, %hs 8-bit, %.*s an int length and a
// UTF-16 pointer, %u and %lu 32-bit. Pass lengths to %.*s as int.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/kernel.h"

namespace hq {

const char16_t* hqLogFormatMsg(Logger* logger, uint32_t msgId, ...);
const char16_t* hqLogFormat(Logger* logger, const char16_t* fmt, uint32_t fmtLen, ...);
Status hqSinkFormat(StatusSink* sink, const char16_t* fmt, uint32_t fmtLen, char16_t* buf,
                    uint64_t cap, uint64_t* outLen, ...);
void hqSinkPostText(StatusSink* sink, uint32_t severity, const char16_t* fmt, uint32_t fmtLen, ...);
Status hqSinkFormatMsg(StatusSink* sink, uint32_t msgId, char16_t* buf, uint64_t cap,
                       uint64_t* outLen, ...);
Status hqSinkPostMsg(StatusSink* sink, uint32_t severity, uint32_t msgId, ...);
// With a call context the context's runtime table formats, else this module's hqKernel.
Status hqFormat(CallCtx* context, const char16_t* fmt, uint32_t fmtLen, char16_t* buf, uint64_t cap,
                uint64_t* outLen, ...);
uint32_t hqTrapAck();

// A one-item enumerator state: {first, second, done}. The first call hands out the pair.
struct OneShotPair {
  uint64_t first;
  uint64_t second;
  uint64_t done;
};
Status hqOneShotPairNext(OneShotPair* state, uint64_t* first, uint64_t* second);

}  // namespace hq
