// COM strings (BSTR): a 32-bit byte count, the UTF-16 units, a NUL unit. A BSTR points at the
// units; null is the empty string. Allocated and freed only here (malloc'd blocks), so a string
// made in one module may be freed in another.
#pragma once

#include <string>
#include <string_view>

#include "hq/com/com_types.h"

namespace hq::com {

// A copy of `units` units of `text` (null text: that many zero units); null when out of memory.
BSTR SysAllocStringLen(const OLECHAR* text, UINT units);
// A copy of a NUL-terminated text; null for a null text.
BSTR SysAllocString(const OLECHAR* text);
void SysFreeString(BSTR text);
// Units and bytes of the text (its count word): 0 for null.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

// A BSTR owned for one scope.
class ComString {
 public:
  ComString() = default;
  explicit ComString(std::u16string_view text)
      : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~ComString() { SysFreeString(text_); }
  ComString(const ComString&) = delete;
  ComString& operator=(const ComString&) = delete;

  BSTR get() const { return text_; }
  BSTR* out() {
    SysFreeString(text_);
    text_ = nullptr;
    return &text_;
  }
  BSTR release() {
    BSTR t = text_;
    text_ = nullptr;
    return t;
  }
  std::u16string_view view() const { return {text_ ? text_ : u"", SysStringLen(text_)}; }

 private:
  BSTR text_ = nullptr;
};

// UTF-8 of a COM string (unpaired surrogates become U+FFFD), for printing.
std::string comStringUtf8(BSTR text);

}  // namespace hq::com
