// What hqcall prints for the reply of one call: the outputs of a call that returned 0, and the
// line that says why a call failed.
#pragma once

#include <string>
#include <vector>

#include "hq/status.h"
#include "platform/rux/transport/class_proxy.h"

namespace hqcall {

// "status 0x803fc004 (HQ_E_NOT_SUPPORTED)"; without a name for a code the tree does not know.
std::string statusText(hq::Status status);

// The status and the error text; for a raised exception also its name (when the interface
// declares it), identifier, code and text.
std::string failureText(const hq::transport::ProxyResult& result);

// The lines that show a call's outputs:
// - a single output bare, an array one element a line;
// - of several, each single value as name=value, then the arrays as index-aligned columns: a
//   header line of their names, then one row per index (the elements that describe one thing
//   side by side), each column as wide as its widest cell, two blanks apart. A shorter array
//   leaves its cells empty. Control characters in a cell show as "?", so that a row is a line.
// Date-times are ISO 8601 UTC with milliseconds, UUIDs 36 upper-case characters.
std::vector<std::string> outputLines(const std::vector<hq::transport::ProxyOutput>& outputs);

}  // namespace hqcall
