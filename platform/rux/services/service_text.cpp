/*
 * Turns runtime strings into views and views into new runtime strings. Only the second direction
 * copies, so a view must not outlive the string it was taken from.
 */
#include "platform/rux/services/service_text.h"

#include <algorithm>

#include "platform/rux/runtime_memory.h"

namespace hq::rux {

std::u16string_view stringView(const RuxString* string) {
  return string ? std::u16string_view(string->text(), string->units()) : std::u16string_view();
}

Status makeStringOf(std::u16string_view text, RuxString** out) {
  Status status = makeString(static_cast<uint32_t>(text.size()), out);
  if (status == HQ_OK) std::copy(text.begin(), text.end(), (*out)->text());
  return status;
}

// A text of blanks alone comes back empty.
std::u16string_view trimBlanks(std::u16string_view text) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

}  // namespace hq::rux
