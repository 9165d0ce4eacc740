// The character classes a URI is written with, shared by the writing and the reading of one.
#pragma once

#include <string_view>

namespace hq::uri {

// RFC 3986's unreserved set: written as it stands everywhere.
inline bool isUnreserved(char32_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

inline bool isHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// What a query may hold besides unreserved units and %XX triplets.
inline bool isQueryPunctuation(char16_t c) {
  return std::u16string_view(u"!$&'()*+,;=:@/?").find(c) != std::u16string_view::npos;
}

}  // namespace hq::uri
