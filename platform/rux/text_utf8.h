// UTF-16 and UTF-8 at the runtime's edges: user names from the system, the access file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hq::rux {

// False for text that is not well-formed (a lone surrogate, a bad UTF-8 sequence).
bool utf16ToUtf8(std::u16string_view in, std::string* out);
bool utf8ToUtf16(std::string_view in, std::u16string* out);

}  // namespace hq::rux
