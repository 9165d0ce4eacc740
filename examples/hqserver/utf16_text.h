// UTF-16 text for what hqserver exchanges with the hatcher (the host it reports, a client's name,
// the texts of its registration).
#pragma once

#include <string>

namespace hqserver {

// The UTF-16 units of UTF-8 `text` into *units (when given); false for bytes that are not UTF-8
// (overlong forms, surrogates and values beyond U+10FFFF included).
bool utf16FromUtf8(const std::string& text, std::u16string* units);

// A client's name as the hatcher is told it: its UTF-16 units, or "?" for bytes that are not
// UTF-8.
std::u16string clientNameUnits(const std::string& name);

// The UTF-8 form of UTF-16 units; a unit of a broken surrogate pair becomes U+FFFD.
std::string utf8FromUtf16(const std::u16string& units);

// The units as little-endian bytes.
std::string littleEndianBytes(const std::u16string& units);

}  // namespace hqserver
