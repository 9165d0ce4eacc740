// The texts of hqeuri, kept free of objects and pools so that they can be tested and fuzzed alone.
#pragma once

#include <string>
#include <string_view>

#include "hq/hqeuri.h"

namespace hq::uri {

// RFC 3986 percent-encoding of a value: UTF-8 bytes outside the unreserved set
// (ALPHA DIGIT - . _ ~) and every unit listed in reserved become %XX with upper-case hex.
Status percentEncode(std::u16string_view text, std::u16string_view reserved, std::u16string* out);

// "rux://HOST:PORT?PARAMS" ("?PARAMS" only when there are parameters); see UriParts.
Status uriJoin(const UriParts& parts, std::u16string* out);

}  // namespace hq::uri
