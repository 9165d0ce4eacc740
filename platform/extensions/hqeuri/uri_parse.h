// The reading of a URI text back into its parts: exactly the texts uriJoin writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hq/hqeuri.h"

namespace hq::uri {

struct ReadParam {
  std::u16string name;   // decoded
  std::u16string value;  // decoded
  bool hasValue = false;
  bool decodes = true;   // false when its %XX bytes are not UTF-8: name and value stay empty
};

struct ReadUri {
  std::u16string host;    // decoded, without brackets
  uint16_t port = 0;
  std::u16string params;  // as written, without the "?"
  std::vector<ReadParam> paramList;
};

// Percent-decodes text (ASCII units and %XX triplets, hex in either case) and reads the bytes as
// UTF-8; false for a stray "%", a unit past ASCII or bytes that are not UTF-8.
bool percentDecode(std::u16string_view text, std::u16string* out);

inline constexpr std::u16string_view kRuxScheme = u"rux://";
// The text begins with kRuxScheme, in any case.
bool beginsWithRuxScheme(std::u16string_view text);

// Splits an already checked parameter text at its commas (empty pieces skipped), each piece at its
// first "=".
std::vector<ReadParam> splitParams(std::u16string_view params);

// HQ_OK with *out filled; HQ_E_OUT_OF_RANGE past HQ_URI_MAX_UNITS; HQ_E_URI_MALFORMED with *why
// (one line naming what is wrong) for any text uriJoin does not write.
Status uriSplit(std::u16string_view text, ReadUri* out, std::string* why);

}  // namespace hq::uri
