// The names of the JMS transport: the STOMP listener a connection is made to, as a provider URL
// names it and as a channel definition's ConnectionName carries it ("host(port)"), and the queue
// a destination names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hq::mqi {

// False for anything but a host (no blank, parenthesis or control character) followed by a port
// of 1 to 65535 in parentheses.
bool parseConnectionName(std::string_view text, std::string* host, uint16_t* port);

inline constexpr uint16_t kStompDefaultPort = 61613;
inline constexpr uint16_t kStompTlsDefaultPort = 61614;

// "stomp://host[:port][/]", or over TLS "stomp+ssl://host[:port][/]" (*tls set), the scheme in
// any case, port 61613 (61614 over TLS) when none is given; false with *why for another scheme, a
// user, a path or a query.
bool parseStompUrl(std::string_view url, std::string* host, uint16_t* port, bool* tls, std::string* why);

// The queue of a destination, "/queue/NAME" or "NAME"; false with *why for anything else (a
// topic, a temporary queue, a name holding '/'): only a queue has a depth.
bool jmsQueueOfDestination(std::string_view destination, std::string* queue, std::string* why);

}  // namespace hq::mqi
