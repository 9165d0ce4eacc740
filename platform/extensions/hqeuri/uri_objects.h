// The builder and URI objects of hqeuri, and the makers the module's entry object calls.
#pragma once

#include <string>

#include "hq/hqeuri.h"

namespace hq::uri {

// Null (and status set) for a scheme other than "rux://" (its letters in either case).
UriBuilder* makeBuilder(std::u16string_view scheme, Status* status);
// Null (and status set) when uriJoin refuses the parts or memory ran out.
UriObject* makeUri(const UriParts& parts, Status* status);
// Null (and status set, with *why for HQ_E_URI_MALFORMED) when uriSplit refuses the text, the
// encoding is not UTF-16 or memory ran out.
UriObject* readUri(std::u16string_view text, uint32_t encoding, Status* status, std::string* why);

// Copies text into a block of pool with a NUL after it; *outBytes excludes the NUL.
Status poolText(MemPool* pool, const std::u16string& text, char16_t** out, uint64_t* outBytes);

}  // namespace hq::uri
