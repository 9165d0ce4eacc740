// The line splitter of an operator conversation: lines end at CR; after the CR one NUL and then
// one LF are skipped, also when they come with a later read. Empty lines are dropped.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

// What a read that ended inside a line end still owes: nothing, the optional NUL or LF after a
// CR, or the optional LF after CR NUL.
enum PendingLineEnd : uint8_t {
  SHTC_PENDING_NONE = 0,
  SHTC_PENDING_AFTER_CR = 1,
  SHTC_PENDING_AFTER_CR_NUL = 2,
};

// Called with each line of at least one byte, in order; a status other than 0 stops the split.
using OperatorLineSink = Status (*)(void* context, const uint8_t* line, uint32_t length);

// Splits input[0, *used): every complete line goes to the sink, and the unfinished one moves to
// the start of input with *used its length. The sink's first failure is returned.
Status shtcOperatorSplitLines(uint8_t* input, int32_t* used, uint8_t* pending, OperatorLineSink sink,
                              void* context);

}  // namespace hq
