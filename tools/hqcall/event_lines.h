// The line hqcall --events prints for one event of the component it subscribed to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/rux/wire/call_value.h"

namespace hqcall {

// The event's name, then each value after a blank: a UUID as 36 upper-case characters, a text
// as it is, an array's elements joined by " | ". Control characters (a peer's line break
// among them) show as "?", so that one event is always one line. No line end.
std::string eventLine(std::string_view event, const std::vector<hq::wire::CallValue>& values);

}  // namespace hqcall
