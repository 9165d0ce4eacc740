// The command line's texts as the VARIANTs of a method's inputs, of the types the type library
// gives them.
#pragma once

#include <string>
#include <string_view>

#include "hq/com/com_type_library.h"
#include "hq/com/com_variant.h"

namespace hqcomclient {

// `text` as a value of the input's type, into a cleared `out`: a text as it is (a UUID stays
// its text; the callee reads it), numbers and truth values as VariantChangeType reads them, an
// array one element per comma ("\," a comma, "\\" a backslash; an empty text none), an interface
// only as "null". False with *error saying why, `out` left empty.
bool comArgumentValue(const hq::com::ComParamDesc& param, std::string_view text,
                      hq::com::VARIANT* out, std::string* error);

// A COM string of UTF-8 text, null when the text is not UTF-8.
hq::com::BSTR comStringOfUtf8(std::string_view text);

}  // namespace hqcomclient
