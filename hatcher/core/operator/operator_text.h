// The client side of an operator conversation's text: the hosting program's converters and
// measure when it has them, else UTF-8 through the kernel's transcoder. Invalid input (Latin-1
// bytes, cut sequences) becomes U+FFFD, never a failure.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

struct OperatorConversation;

// Client bytes to UTF-16: at most capacity units; *units receives the units written.
Status shtcOperatorTextIn(OperatorConversation* conversation, const uint8_t* bytes, uint32_t count,
                          char16_t* out, uint32_t capacity, uint32_t* units);
// The client bytes a UTF-16 text takes.
Status shtcOperatorTextMeasure(OperatorConversation* conversation, const char16_t* text,
                               uint32_t length, uint64_t* bytes);
// UTF-16 to client bytes: at most capacity bytes; *written receives the bytes written.
Status shtcOperatorTextOut(OperatorConversation* conversation, const char16_t* text, uint32_t length,
                           uint8_t* out, uint64_t capacity, uint64_t* written);

}  // namespace hq
