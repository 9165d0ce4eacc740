/*
 * Reads a named value from the kernel as UTF-16 and returns it as UTF-8, with each failure giving
 * an empty string.
 */
#include "platform/rux/named_setting.h"

#include "hq/kernel.h"
#include "hq/text.h"
#include "platform/rux/text_utf8.h"

namespace hq::rux {

std::string namedSettingText(HostKernel* kernel, const char16_t* name) {
  if (!kernel) return {};
  char16_t value[1024];
  uint64_t size = sizeof value;
  if (kernel->hqNamedValueGet(name, textLength(name), HQ_NV_TEXT, value, &size) != HQ_OK) return {};
  // The size is in bytes, so 12 make 6 units.
  std::u16string_view units(value, size / sizeof(char16_t));
  while (!units.empty() && units.back() == u'\0') units.remove_suffix(1);
  std::string text;
  if (!utf16ToUtf8(units, &text)) return {};
  return text;
}

}  // namespace hq::rux
