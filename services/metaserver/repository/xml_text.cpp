/*
 * Puts values into XML attributes and tells which texts and names XML can carry.
 * appendXmlAttribute only escapes and does not validate, so a caller has to run isXmlText and
 * isXmlName first: no escape mends a broken byte sequence or a forbidden character.
 */
#include "services/metaserver/repository/xml_text.h"

#include <cstdint>

namespace hq::meta {

void appendXmlAttribute(std::string* out, std::string_view name, std::string_view value) {
  out->push_back(' ');
  out->append(name);
  out->append("=\"");
  // Going byte by byte is fine for UTF-8: the bytes of a longer sequence are all 0x80 or above and
  // cannot match these ASCII cases.
  for (char c : value) {
    switch (c) {
      case '&': out->append("&amp;"); break;
      case '<': out->append("&lt;"); break;
      case '>': out->append("&gt;"); break;
      case '"': out->append("&quot;"); break;
      case '\t': out->append("&#9;"); break;
      case '\n': out->append("&#10;"); break;
      case '\r': out->append("&#13;"); break;
      default: out->push_back(c);
    }
  }
  out->push_back('"');
}

bool isXmlText(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = uint8_t(text[i]);
    uint32_t code = 0;
    size_t length = 0;
    if (lead < 0x80) {
      code = lead;
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F;
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F;
      length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07;
      length = 4;
    } else {
      // A continuation byte without a lead, or 0xF8 and above.
      return false;
    }
    // The text ends in the middle of a sequence.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = uint8_t(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      code = (code << 6) | (next & 0x3F);
    }
    // Smallest code point that needs each length. C0 80 decodes to 0 in two bytes, below 0x80, and
    // is refused as overlong.
    static constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xFFFD) ||
                         code >= 0x10000;
    if (!allowed) return false;
    i += length;
  }
  return true;
}

bool isXmlName(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  // Digits, "-" and "." are allowed later in a name but not at its start.
  if (!letter(name[0])) return false;
  // Names beginning with "xml" are reserved: libxml2 takes xmlns as a namespace, not an attribute.
  if (name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l')
    return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  return true;
}

}  // namespace hq::meta
