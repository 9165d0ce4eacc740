// Renders a message the way the kernel's catalogue does: the status row's text as a format.
#pragma once

#include <cstdarg>
#include <string>

#include "hq/status.h"
#include "platform/kernel/format/wide_format.h"

namespace hq::testing {

// The formatted text, or "<msgId>!" when the message has no row or its format fails.
inline std::u16string catalogueText(uint32_t msgId, va_list args) {
  const StatusRow* row = statusRowFind(msgId);
  char16_t buffer[1024];
  uint64_t length = 0;
  if (row && wideFormatV(row->text, 0, buffer, std::size(buffer), &length, args) == HQ_OK)
    return std::u16string(buffer, length);
  std::string id = std::to_string(msgId) + "!";
  return std::u16string(id.begin(), id.end());
}

// Turns one message's arguments into the record a test compares.
using MessageRenderer = std::u16string (*)(uint32_t msgId, va_list args);

}  // namespace hq::testing
