// What hqcomclient prints for COM values: a call's outputs and an event's values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hq/com/com_variant.h"

namespace hqcomclient {

// The lines of a value: one for a single value, one per element of an array (none for an empty
// or null array). A text as it is, with control characters shown as "?" so that a value is a
// line; a truth value "true" or "false"; a date ISO 8601 UTC with milliseconds; an interface
// "interface", or "null".
std::vector<std::string> comValueLines(const hq::com::VARIANT& value);

struct ComOutput {
  std::string_view name;
  const hq::com::VARIANT* value = nullptr;
};

// A single output bare; of several, each line "name=value", an array's elements
// "name[index]=value".
std::vector<std::string> comOutputLines(const std::vector<ComOutput>& outputs);

// An event's line: its name, then each value after a blank, an array's elements joined by " | ".
std::string comEventLine(std::string_view event, const std::vector<const hq::com::VARIANT*>& values);

// "hresult 0x80020006", then ": " and the description when there is one.
std::string comFailureText(hq::com::HRESULT hr, const std::string& description);

}  // namespace hqcomclient
