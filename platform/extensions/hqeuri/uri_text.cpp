#include "platform/extensions/hqeuri/uri_text.h"

#include <string>

#include "platform/extensions/hqeuri/uri_chars.h"

namespace hq::uri {
namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";

// The UTF-8 bytes of the code point at text[*at]; moves *at past it. False for a lone surrogate.
bool nextUtf8(std::u16string_view text, size_t* at, std::string* bytes) {
  char32_t c = text[(*at)++];
  if (c >= 0xD800 && c <= 0xDFFF) {
    if (c > 0xDBFF || *at >= text.size() || text[*at] < 0xDC00 || text[*at] > 0xDFFF) return false;
    c = 0x10000 + ((c - 0xD800) << 10) + (text[(*at)++] - 0xDC00);
  }
  bytes->clear();
  if (c < 0x80) {
    bytes->push_back(char(c));
  } else if (c < 0x800) {
    bytes->push_back(char(0xC0 | c >> 6));
    bytes->push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    bytes->push_back(char(0xE0 | c >> 12));
    bytes->push_back(char(0x80 | (c >> 6 & 0x3F)));
    bytes->push_back(char(0x80 | (c & 0x3F)));
  } else {
    bytes->push_back(char(0xF0 | c >> 18));
    bytes->push_back(char(0x80 | (c >> 12 & 0x3F)));
    bytes->push_back(char(0x80 | (c >> 6 & 0x3F)));
    bytes->push_back(char(0x80 | (c & 0x3F)));
  }
  return true;
}

void appendEscaped(std::string_view bytes, std::u16string* out) {
  for (unsigned char b : bytes) {
    out->push_back(u'%');
    out->push_back(kHex[b >> 4]);
    out->push_back(kHex[b & 0xF]);
  }
}

// Walks text code point by code point; keep(text, at, c) says whether the unit at `at` (an ASCII
// one) is written as it stands, everything else is percent-encoded.
template <class Keep>
Status encodeWith(std::u16string_view text, Keep keep, std::u16string* out) {
  if (text.size() > HQ_URI_MAX_UNITS) return HQ_E_OUT_OF_RANGE;
  std::string bytes;
  for (size_t at = 0; at < text.size();) {
    if (text[at] < 0x80 && keep(text, at)) {
      out->push_back(text[at++]);
    } else {
      if (!nextUtf8(text, &at, &bytes)) return HQ_E_INVALID_ARG;
      appendEscaped(bytes, out);
    }
    if (out->size() > HQ_URI_MAX_UNITS) return HQ_E_OUT_OF_RANGE;
  }
  return HQ_OK;
}

// A host with a colon is an IPv6 address (brackets optional): hex digits, colons and dots only
// (an embedded IPv4 tail); zone identifiers are not taken.
Status appendIpv6(std::u16string_view host, std::u16string* out) {
  if (host.front() == u'[') {
    if (host.size() < 2 || host.back() != u']') return HQ_E_INVALID_ARG;
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) return HQ_E_INVALID_ARG;
  for (char16_t c : host)
    if (!isHexDigit(c) && c != u':' && c != u'.') return HQ_E_INVALID_ARG;
  out->push_back(u'[');
  out->append(host);
  out->push_back(u']');
  return HQ_OK;
}

Status appendHost(std::u16string_view host, std::u16string* out) {
  if (host.empty()) return HQ_E_INVALID_ARG;
  if (host.find(u':') != std::u16string_view::npos) return appendIpv6(host, out);
  if (host.find_first_of(u"[]") != std::u16string_view::npos) return HQ_E_INVALID_ARG;
  return encodeWith(host, [](std::u16string_view t, size_t at) { return isUnreserved(t[at]); }, out);
}

// Parameters arrive already encoded: %XX triplets and query punctuation stay, anything else a
// query cannot hold (blanks, a stray '%', non-ASCII text) is encoded.
Status appendParams(std::u16string_view params, std::u16string* out) {
  auto keep = [](std::u16string_view t, size_t at) {
    char16_t c = t[at];
    if (c == u'%') return at + 2 < t.size() && isHexDigit(t[at + 1]) && isHexDigit(t[at + 2]);
    return isUnreserved(c) || isQueryPunctuation(c);
  };
  out->push_back(u'?');
  return encodeWith(params, keep, out);
}

}  // namespace

Status percentEncode(std::u16string_view text, std::u16string_view reserved, std::u16string* out) {
  out->clear();
  auto keep = [reserved](std::u16string_view t, size_t at) {
    return isUnreserved(t[at]) && reserved.find(t[at]) == std::u16string_view::npos;
  };
  Status status = encodeWith(text, keep, out);
  if (status != HQ_OK) out->clear();
  return status;
}

Status uriJoin(const UriParts& parts, std::u16string* out) {
  out->clear();
  if (parts.encoding != HQ_ENCODING_UTF16 || parts.scheme != HQ_URI_SCHEME_RUX || parts.port == 0 ||
      (!parts.host && parts.hostLength) || (!parts.params && parts.paramsLength))
    return HQ_E_INVALID_ARG;
  if (parts.hostLength > HQ_URI_MAX_UNITS || parts.paramsLength > HQ_URI_MAX_UNITS)
    return HQ_E_OUT_OF_RANGE;
  out->append(u"rux://");
  Status status = appendHost({parts.host, parts.hostLength}, out);
  if (status == HQ_OK) {
    out->push_back(u':');
    for (char c : std::to_string(parts.port)) out->push_back(char16_t(c));
    if (parts.paramsLength) status = appendParams({parts.params, parts.paramsLength}, out);
  }
  if (status == HQ_OK && out->size() > HQ_URI_MAX_UNITS) status = HQ_E_OUT_OF_RANGE;
  if (status != HQ_OK) out->clear();
  return status;
}

}  // namespace hq::uri
