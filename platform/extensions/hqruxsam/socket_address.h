// Addresses at the operating-system edge: binding addresses from a host text, and peer texts.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hq {

struct BindAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// The addresses to try, in order, for a listener on host (UTF-16; empty: every local address,
// IPv6 first as it also takes IPv4 clients) and port. Empty when the host has none or its text is
// not a host name (host names are ASCII).
std::vector<BindAddress> bindAddresses(const char16_t* host, uint32_t hostLength, uint16_t port);

// A socket bound to the address (not listening yet; non-blocking, closed on exec), or -1 with
// errno set. An IPv6 socket of the any-address takes IPv4 clients too.
int bindSocket(const BindAddress& address);

// The numeric text of an address; an IPv4 client of an IPv6 socket shows as IPv4.
std::u16string addressText(const sockaddr_storage& address);

// The port of an IPv4 or IPv6 address.
uint16_t addressPort(const sockaddr_storage& address);

}  // namespace hq
