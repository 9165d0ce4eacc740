// The kernel's message catalogue: a message id's format is the text of its row in the status
// table. An id the table does not know formats as "MSG 0x%8.8x" of the id alone, so that no
// argument is ever read through a format the caller did not mean.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "hq/status.h"

namespace hq {

// The catalogue format of a message id, or null for an unknown id.
const char16_t* catalogueFormat(uint32_t msgId);

Status formatMessageInto(uint32_t msgId, char16_t* buf, uint64_t cap, uint64_t* outLen,
                         va_list args);
Status formatMessage(uint32_t msgId, std::u16string& out, va_list args);

}  // namespace hq
