/*
 * Checks each UTF-16 unit of a module name before narrowing it, so the cast to char never loses
 * anything.
 */
#include "platform/kernel/module_name.h"

namespace hq {

std::string moduleNameOf(const char16_t* name, uint32_t length) {
  if (!name || length < 3 || length > 32 || name[0] != u'h' || name[1] != u'q') return {};
  std::string out;
  for (uint32_t i = 0; i < length; ++i) {
    char16_t c = name[i];
    if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))) return {};
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace hq
