/*
 * Turns calls with variable arguments into calls of the va_list methods of a logger, a status sink
 * or a kernel table. Where a shim returns a value, it is the callee's own, so failures reach the
 * caller unchanged. hqTrapAck, and hqFormat without a context, go through hqKernel, so a kernel
 * must have been handed over before they run.
 */
#include "runtime/frame/shims.h"

#include <cstdarg>

#include "runtime/frame/module_frame.h"

namespace hq {

const char16_t* hqLogFormatMsg(Logger* logger, uint32_t msgId, ...) {
  va_list args;
  va_start(args, msgId);
  const char16_t* text = logger->hqLogFormatMsgV(msgId, args);
  va_end(args);
  return text;
}

const char16_t* hqLogFormat(Logger* logger, const char16_t* fmt, uint32_t fmtLen, ...) {
  va_list args;
  va_start(args, fmtLen);
  const char16_t* text = logger->hqLogFormatV(0, fmt, fmtLen, args);
  va_end(args);
  return text;
}

Status hqSinkFormat(StatusSink* sink, const char16_t* fmt, uint32_t fmtLen, char16_t* buf,
                    uint64_t cap, uint64_t* outLen, ...) {
  va_list args;
  va_start(args, outLen);
  Status status = sink->hqSinkFormatV(fmt, fmtLen, buf, cap, outLen, args);
  va_end(args);
  return status;
}

void hqSinkPostText(StatusSink* sink, uint32_t severity, const char16_t* fmt, uint32_t fmtLen, ...) {
  va_list args;
  va_start(args, fmtLen);
  sink->hqSinkPostTextV(severity, fmt, fmtLen, args);
  va_end(args);
}

Status hqSinkFormatMsg(StatusSink* sink, uint32_t msgId, char16_t* buf, uint64_t cap,
                       uint64_t* outLen, ...) {
  va_list args;
  va_start(args, outLen);
  Status status = sink->hqSinkFormatMsgV(msgId, buf, cap, outLen, args);
  va_end(args);
  return status;
}

Status hqSinkPostMsg(StatusSink* sink, uint32_t severity, uint32_t msgId, ...) {
  va_list args;
  va_start(args, msgId);
  Status status = sink->hqSinkPostMsgV(severity, msgId, args);
  va_end(args);
  return status;
}

Status hqFormat(CallCtx* context, const char16_t* fmt, uint32_t fmtLen, char16_t* buf, uint64_t cap,
                uint64_t* outLen, ...) {
  HostKernel* kernel = context ? context->kernel : hqKernel;
  // Built even without a context, so the kernel gets a record whose callContext is null rather
  // than a null record; it lives on this stack frame until the call returns.
  FormatContext record{context, 0};
  va_list args;
  va_start(args, outLen);
  Status status = kernel->hqFormatV(&record, fmt, fmtLen, buf, cap, outLen, 0, args);
  va_end(args);
  return status;
}

uint32_t hqTrapAck() {
  // Starts at 0 so that the result is defined even when the query leaves the cell unwritten.
  uint32_t cell = 0;
  hqKernel->hqSysQuery(HQ_SYSQ_TRAP, &cell, 0x10000000);
  return cell;
}

}  // namespace hq
