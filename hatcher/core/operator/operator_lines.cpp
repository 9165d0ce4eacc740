#include "hatcher/core/operator/operator_lines.h"

#include <cstring>

namespace hq {

namespace {

constexpr uint8_t kCr = '\r', kLf = '\n', kNul = 0;

// Skips what may follow a CR from `at`; returns the first byte of the next line and leaves
// *pending set when the bytes ran out before the line end was settled.
uint32_t skipLineEnd(const uint8_t* input, uint32_t used, uint32_t at, uint8_t* pending) {
  if (at == used) return at;
  if (*pending == SHTC_PENDING_AFTER_CR) {
    if (input[at] == kNul) {
      ++at;
      *pending = SHTC_PENDING_AFTER_CR_NUL;
      if (at == used) return at;
    }
  }
  *pending = SHTC_PENDING_NONE;
  if (input[at] == kLf) ++at;
  return at;
}

}  // namespace

Status shtcOperatorSplitLines(uint8_t* input, int32_t* used, uint8_t* pending, OperatorLineSink sink,
                              void* context) {
  const uint32_t count = static_cast<uint32_t>(*used);
  uint32_t lineStart = *pending != SHTC_PENDING_NONE ? skipLineEnd(input, count, 0, pending) : 0;
  Status status = HQ_OK;
  for (uint32_t i = lineStart; i < count && status == HQ_OK; ++i) {
    if (input[i] != kCr) continue;
    if (i > lineStart) status = sink(context, input + lineStart, i - lineStart);
    *pending = SHTC_PENDING_AFTER_CR;
    lineStart = skipLineEnd(input, count, i + 1, pending);
    i = lineStart - 1;
  }
  const uint32_t kept = lineStart <= count ? count - lineStart : 0;
  std::memmove(input, input + lineStart, kept);
  *used = static_cast<int32_t>(kept);
  return status;
}

}  // namespace hq
