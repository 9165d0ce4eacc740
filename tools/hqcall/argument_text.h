// The command line's texts for the values of a call: arguments parsed by their described kinds,
// outputs shown as lines, and the type names --list shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hq/rux_class_desc.h"
#include "platform/rux/wire/call_value.h"

namespace hqcall {

// A parameter's type as --list shows it: "int32", "string[]", "interface", ...
std::string typeName(const hq::RuxParamDesc& param);

// Parses the text of an input argument by its described kind; false with *error saying why.
bool parseArgument(const hq::RuxParamDesc& param, std::string_view text, hq::wire::WireData* out,
                   std::string* error);

// The lines that show an output's value: one for a single value, one per element of an array
// (none for an empty or null array); a null text shows as an empty line, a date-time as ISO
// 8601 UTC.
std::vector<std::string> valueLines(const hq::wire::CallValue& value);

// Splits an array argument at its commas; "\," stands for a comma and "\\" for a backslash,
// an empty text has no element. False with *error saying why.
bool splitElements(std::string_view text, std::vector<std::string>* out, std::string* error);

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case, from a UUID in GUID layout.
std::string uuidText(const hq::RuxUuid& uuid);
// The 36-character text, optionally in braces; false when it is not one.
bool parseUuid(std::string_view text, hq::RuxUuid* out);

}  // namespace hqcall
