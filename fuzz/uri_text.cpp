// hqeuri's texts: an encoded value holds only unreserved units and %XX triplets, none of the
// listed units, and decodes back to the value; a URI holds only units a URI may hold, starts with
// its scheme and stays within the bound. Input: two bytes of port, then UTF-16 host and
// parameters split at the first NUL unit (the whole text is also encoded as a value).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_text.h"
#include "platform/extensions/hqeuri/uri_text.h"

namespace {

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  std::abort();  // lower-case or other units are never written
}

// The encoder's output back to UTF-16: %XX to bytes, then the bytes as UTF-8.
std::u16string decode(const std::u16string& encoded) {
  std::string bytes;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != u'%') {
      bytes.push_back(char(encoded[i]));
      continue;
    }
    if (i + 2 >= encoded.size()) std::abort();
    bytes.push_back(char(hexValue(encoded[i + 1]) << 4 | hexValue(encoded[i + 2])));
    i += 2;
  }
  std::u16string text;
  for (size_t i = 0; i < bytes.size();) {
    auto b = static_cast<unsigned char>(bytes[i]);
    size_t extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    if (i + extra >= bytes.size()) std::abort();
    for (size_t k = 1; k <= extra; ++k) c = c << 6 | (bytes[i + k] & 0x3F);
    i += extra + 1;
    if (c >= 0x10000) {
      text.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      text.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      text.push_back(char16_t(c));
    }
  }
  return text;
}

bool uriUnit(char16_t c) {
  return c < 0x80 && c > u' ' && std::u16string_view(u"\"<>\\^`{|}").find(c) == std::u16string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::u16string text;
  {
    auto units = hq::fuzzing::utf16Units(data + 2, size - 2);
    text.assign(units.begin(), units.end());
  }
  std::u16string encoded;
  if (hq::uri::percentEncode(text, u", /", &encoded) == hq::HQ_OK) {
    if (encoded.size() > hq::HQ_URI_MAX_UNITS) std::abort();
    for (char16_t c : encoded)
      if (c == u',' || c == u' ' || c == u'/' || !uriUnit(c)) std::abort();
    if (decode(encoded) != text) std::abort();
  } else if (!encoded.empty()) {
    std::abort();
  }

  size_t split = text.find(u'\0');
  std::u16string host = text.substr(0, split);
  std::u16string params = split == std::u16string::npos ? u"" : text.substr(split + 1);
  hq::UriParts parts;
  parts.host = host.data();
  parts.hostLength = host.size();
  parts.port = uint16_t(data[0] | data[1] << 8);
  parts.params = params.data();
  parts.paramsLength = params.size();
  std::u16string uri;
  if (hq::uri::uriJoin(parts, &uri) == hq::HQ_OK) {
    if (uri.size() > hq::HQ_URI_MAX_UNITS || uri.rfind(u"rux://", 0) != 0) std::abort();
    for (char16_t c : uri)
      if (!uriUnit(c)) std::abort();
  } else if (!uri.empty()) {
    std::abort();
  }
  return 0;
}
