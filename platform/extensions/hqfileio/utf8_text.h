// UTF-8 <-> UTF-16 conversion at the file edge. Strict: a malformed sequence is refused rather than
// replaced, so that a configuration value never silently changes.
#pragma once

#include <string>
#include <string_view>

namespace hq::fileio {

// Appends the UTF-16 form of bytes to out; false (out partly written) on malformed UTF-8.
bool appendUtf16FromUtf8(std::string_view bytes, std::u16string& out);

// The UTF-8 form of text; false on an unpaired surrogate.
bool utf8FromUtf16(std::u16string_view text, std::string& out);

}  // namespace hq::fileio
