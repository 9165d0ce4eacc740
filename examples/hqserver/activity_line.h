// How hqserver writes one answer of the hatcher's LaunchedServerActivity on standard error:
// "lsa METHOD 0xSTATUS" and, when the answer carries one, a value: a string as its text, a
// string array as its elements joined by "|", an exception as "exception NAME 0xCODE".
#pragma once

#include <string>
#include <string_view>

#include "platform/rux/transport/class_proxy.h"

namespace hqserver {

// The line (without its newline) for a call of `method` that failed with `callStatus` before
// any answer (the transport's status), or, when callStatus is HQ_OK, that `result` answered.
// Control characters of a value become "?", so the answer stays one line.
std::string activityLine(std::string_view method, hq::Status callStatus,
                         const hq::transport::ProxyResult& result);

}  // namespace hqserver
