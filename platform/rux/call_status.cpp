#include "platform/rux/call_status.h"

namespace hq::rux {

// The method's answer is the code itself: the caller learns the failure from its status, and the
// context holds it for whoever reports the call's outcome.
Status CallStatusOps::failCall(CallCtx* ctx, Status code, uint64_t textWord, uint32_t storeCode,
                               uint64_t) {
  if (storeCode) ctx->resultCode = code;
  if (textWord) ctx->exceptionText = textWord;
  return code;
}

// The record (exception id and code) is already in the context; the marker, all ones, is what
// the method answers, and the result code says the same.
Status CallStatusOps::raiseException(CallCtx* ctx, uint32_t marker) {
  ctx->resultCode = marker;
  return marker;
}

}  // namespace hq::rux
