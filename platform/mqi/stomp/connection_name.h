// The STOMP listener a JMS connection is made to, as a channel definition's ConnectionName
// names it: "host(port)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hq::mqi {

// False for anything but a host (no blank, parenthesis or control character) followed by a port
// of 1 to 65535 in parentheses.
bool parseConnectionName(std::string_view text, std::string* host, uint16_t* port);

}  // namespace hq::mqi
