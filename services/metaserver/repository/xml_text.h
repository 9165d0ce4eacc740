// Writing XML: attribute values escaped so that they read back exactly (line ends and tabs as
// character references, which attribute-value normalisation would otherwise turn into blanks),
// and the checks that a text or name can be written at all.
#pragma once

#include <string>
#include <string_view>

namespace hq::meta {

// Appends ` name="value"` with the value escaped.
void appendXmlAttribute(std::string* out, std::string_view name, std::string_view value);

// Whether `text` is UTF-8 holding only characters XML 1.0 allows.
bool isXmlText(std::string_view text);

// Whether `name` can be an element or attribute name here: an ASCII letter or "_", then letters,
// digits, "_", "-" and ".", not beginning with "xml" in any case.
bool isXmlName(std::string_view name);

}  // namespace hq::meta
