// Outside text the kernel turns into names: environment values (UTF-8 to UTF-16) and module
// names from configuration (the loader's name check). Decoding must never read past its input,
// must give text that encodes back to valid UTF-8, and a name the check accepts must be safe as
// a file name part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/kernel/module_name.h"
#include "platform/kernel/utf_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::u16string text = hq::utf8ToUtf16(bytes);
  std::string back = hq::utf16ToUtf8(text.data(), text.size());
  if (hq::utf8ToUtf16(back) != text) std::abort();  // a second round trip changes nothing

  std::string name = hq::moduleNameOf(text.data(), static_cast<uint32_t>(text.size()));
  if (!name.empty()) {
    if (name.size() < 3 || name.size() > 32 || name.compare(0, 2, "hq") != 0) std::abort();
    for (char c : name)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) std::abort();
  }
  return 0;
}
