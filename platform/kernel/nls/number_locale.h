// Locales of the service, as number parsers. Numbers are read in one invariant form whatever the
// locale's name and whatever the process's C locale: optional blanks, an optional sign, ASCII
// digits (and for floats a "." and an exponent), optional blanks, and nothing else.
#pragma once

#include <cstdint>

#include "hq/nls.h"

namespace hq {

// Null for a name that is not of the form language[_COUNTRY] (2 or 3 letters, 2 or 3 letters or
// digits).
Locale* openNumberLocale(const char16_t* name, uint32_t length);

// The parses behind the locale, for the tests: HQ_E_INVALID_ARG when the text is not one whole
// number, HQ_E_OUT_OF_RANGE when it does not fit. end is the unit after the last one read.
Status parseIntegerText(const char16_t* text, uint64_t length, int64_t* out, uint64_t* end);
Status parseFloatText(const char16_t* text, uint64_t length, double* out, uint64_t* end);

}  // namespace hq
