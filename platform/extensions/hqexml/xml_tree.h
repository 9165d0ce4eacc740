// The tree hqexml hands out, built from the safe parse (platform/xml) of a UTF-16 text; kept free
// of the module so that tests and the fuzz target reach it alone.
#pragma once

#include <string>
#include <string_view>

#include "hq/hqexml.h"

namespace hq::xml {

// Parses text (bytes long) into *out, the caller's to destroy. On a refusal *out is null and *why
// holds the reason of an HQ_E_XML_MALFORMED; see HqXml::parse for the statuses.
Status parseXmlTree(const char16_t* text, uint64_t bytes, XmlDocument** out, std::string* why);

}  // namespace hq::xml
