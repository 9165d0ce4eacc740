// Values written into the XML texts one hatcher sends another. A value is element content only,
// so that no id, host or user name can end its element or add one: "&", "<" and ">" become
// entities, a carriage return becomes "&#13;" (a parser would turn a bare one into a line feed),
// and a unit XML cannot carry at all (a control character, a lone surrogate, U+FFFE, U+FFFF)
// becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>

namespace hq {

// Appends the escaped form of text (length units) to out.
void lbXmlEscapeAppend(std::u16string& out, const char16_t* text, uint64_t length);

}  // namespace hq
