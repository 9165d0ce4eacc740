/*
 * Takes a URI text apart into host, port and parameters. uriSplit checks the length and the
 * scheme, cuts the authority at the first "?" and at the port's colon, and hands the pieces to
 * readHost, readPort and checkParams in that order, stopping at the first failure. Characters are
 * checked before decoding, and parameters are split before they are decoded, so an encoded
 * separator stays part of its value. On failure the output is reset.
 */
#include "platform/extensions/hqeuri/uri_parse.h"

#include "platform/extensions/hqeuri/uri_chars.h"
#include "platform/extensions/hqfileio/utf8_text.h"

namespace hq::uri {
namespace {

// Takes hex digits alone, which isTriplet ensures. Setting 0x20 folds capitals: "F" becomes "f", 5
// + 10 = 15.
int hexValue(char16_t c) {
  if (c <= u'9') return c - u'0';
  return (c | 0x20) - u'a' + 10;
}

// at is the place of the "%", which the caller has tested. In "a=%2" it is 2, and 2 + 2 is not
// below the size of 4, so nothing is read past the end.
bool isTriplet(std::u16string_view text, size_t at) {
  return at + 2 < text.size() && isHexDigit(text[at + 1]) && isHexDigit(text[at + 2]);
}

Status malformed(std::string* why, const char* reason) {
  *why = reason;
  return HQ_E_URI_MALFORMED;
}

// The same set the writer's appendIpv6 takes; "%" is not in it, which refuses zone identifiers.
bool isIpv6Unit(char16_t c) { return isHexDigit(c) || c == u':' || c == u'.'; }

// A decoded host the writer would have read as something else (a colon makes an IPv6 address,
// brackets are refused) or that names no host (control units) is not taken.
bool usableNameHost(std::u16string_view host) {
  for (char16_t c : host)
    if (c < 0x20 || c == 0x7F || c == u':' || c == u'[' || c == u']') return false;
  return true;
}

Status readHost(std::u16string_view host, std::u16string* out, std::string* why) {
  if (host.empty()) return malformed(why, "the host is empty");
  if (host.front() == u'[') {
    // Fewer than 3 units means nothing between the brackets, as in "[]".
    if (host.size() < 3 || host.back() != u']') return malformed(why, "an IPv6 host is not closed by \"]\"");
    host = host.substr(1, host.size() - 2);
    for (char16_t c : host)
      if (!isIpv6Unit(c)) return malformed(why, "an IPv6 host holds other than hex digits, colons and dots");
    out->assign(host);
    return HQ_OK;
  }
  for (size_t at = 0; at < host.size(); ++at) {
    // The two digits of a triplet need no skipping, as they pass the next rounds as unreserved
    // units.
    if (host[at] == u'%' && !isTriplet(host, at)) return malformed(why, "a \"%\" in the host begins no %XX triplet");
    if (host[at] != u'%' && !isUnreserved(host[at]))
      return malformed(why, "the host holds a character that is not percent-encoded");
  }
  if (!percentDecode(host, out)) return malformed(why, "the host's encoded bytes are not UTF-8");
  // Checked after decoding, because "a%3Ab" shows its colon only then.
  if (!usableNameHost(*out)) return malformed(why, "the decoded host holds a colon, a bracket or a control character");
  return HQ_OK;
}

// One to five decimal digits without a leading zero, 1 to 65535.
Status readPort(std::u16string_view digits, uint16_t* port, std::string* why) {
  // At most five digits keep value to 99999, far from overflowing; the test for a leading zero
  // also refuses port 0.
  if (digits.empty() || digits.size() > 5 || digits.front() == u'0')
    return malformed(why, "the port is not a number from 1 to 65535");
  uint32_t value = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return malformed(why, "the port is not a number from 1 to 65535");
    value = value * 10 + (c - u'0');
  }
  // Must come before the cast, which would turn 65536 into 0.
  if (value > 65535) return malformed(why, "the port is not a number from 1 to 65535");
  *port = uint16_t(value);
  return HQ_OK;
}

// Checks characters and triplets, not the bytes they stand for: "a=%FF" passes here and is marked
// by splitParams as not decoding.
Status checkParams(std::u16string_view params, std::string* why) {
  for (size_t at = 0; at < params.size(); ++at) {
    if (params[at] == u'%' && !isTriplet(params, at))
      return malformed(why, "a \"%\" in the parameters begins no %XX triplet");
    if (params[at] != u'%' && !isUnreserved(params[at]) && !isQueryPunctuation(params[at]))
      return malformed(why, "the parameters hold a character that is not percent-encoded");
  }
  return HQ_OK;
}

// Where the authority's port begins: after the last colon, or after "]:" for an IPv6 host.
size_t portColon(std::u16string_view authority) {
  if (!authority.empty() && authority.front() == u'[') {
    size_t close = authority.find(u']');
    // With brackets the colon has to follow "]" directly, so the colons inside the address are not
    // mistaken for it.
    if (close == std::u16string_view::npos || close + 1 >= authority.size() || authority[close + 1] != u':')
      return std::u16string_view::npos;
    return close + 1;
  }
  return authority.rfind(u':');
}

}  // namespace

bool beginsWithRuxScheme(std::u16string_view text) {
  // Keeps the loop below from indexing past a short text.
  if (text.size() < kRuxScheme.size()) return false;
  for (size_t i = 0; i < kRuxScheme.size(); ++i)
    if ((text[i] | 0x20) != kRuxScheme[i]) return false;
  return true;
}

bool percentDecode(std::u16string_view text, std::u16string* out) {
  // Bytes are gathered for the whole text first, since one character can span triplets: "%C3%A9"
  // is a single unit, U+00E9.
  std::string bytes;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == u'%') {
      if (!isTriplet(text, at)) return false;
      bytes.push_back(char(hexValue(text[at + 1]) << 4 | hexValue(text[at + 2])));
      // Together with the loop's own step this passes all three units of the triplet.
      at += 2;
    } else if (text[at] < 0x80) {
      bytes.push_back(char(text[at]));
    } else {
      return false;
    }
  }
  out->clear();
  return fileio::appendUtf16FromUtf8(bytes, *out);
}

std::vector<ReadParam> splitParams(std::u16string_view params) {
  std::vector<ReadParam> list;
  size_t begin = 0;
  // begin may equal the size, which gives a last empty piece after a trailing comma; begin then
  // becomes size + 1 and the loop ends. ",user=,x=a=b,,y," yields user, x and y.
  while (begin <= params.size()) {
    size_t end = params.find(u',', begin);
    if (end == std::u16string_view::npos) end = params.size();
    std::u16string_view piece = params.substr(begin, end - begin);
    begin = end + 1;
    if (piece.empty()) continue;
    ReadParam& param = list.emplace_back();
    size_t equals = piece.find(u'=');
    param.hasValue = equals != std::u16string_view::npos;
    // Without "=" equals is npos, and substr takes the whole piece as the name. In "x=a=b" the
    // first "=" counts, so the value is "a=b".
    param.decodes = percentDecode(piece.substr(0, equals), &param.name) &&
                    (!param.hasValue || percentDecode(piece.substr(equals + 1), &param.value));
    // The entry stays in the list, but a name that decoded before its value failed must not
    // remain.
    if (!param.decodes) {
      param.name.clear();
      param.value.clear();
    }
  }
  return list;
}

Status uriSplit(std::u16string_view text, ReadUri* out, std::string* why) {
  *out = ReadUri();
  // Returns without setting *why; the status says enough.
  if (text.size() > HQ_URI_MAX_UNITS) return HQ_E_OUT_OF_RANGE;
  if (!beginsWithRuxScheme(text)) return malformed(why, "the text does not begin with \"rux://\"");
  text.remove_prefix(kRuxScheme.size());
  size_t question = text.find(u'?');
  std::u16string_view authority = text.substr(0, question);
  size_t colon = portColon(authority);
  if (colon == std::u16string_view::npos) return malformed(why, "the text names no port after the host");
  Status status = readHost(authority.substr(0, colon), &out->host, why);
  if (status == HQ_OK) status = readPort(authority.substr(colon + 1), &out->port, why);
  if (status == HQ_OK && question != std::u16string_view::npos) {
    // A later "?" belongs to the parameters, where checkParams allows it.
    std::u16string_view params = text.substr(question + 1);
    status = checkParams(params, why);
    if (status == HQ_OK) {
      out->params.assign(params);
      out->paramList = splitParams(params);
    }
  }
  // Drops what earlier steps filled in, such as a good host before a bad port.
  if (status != HQ_OK) *out = ReadUri();
  return status;
}

}  // namespace hq::uri
