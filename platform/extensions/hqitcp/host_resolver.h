// The lookups behind hqitcp, on 8-bit host names and socket addresses.
#pragma once

#include <string>
#include <vector>

#include "hq/hqitcp.h"

namespace hq::itcp {

Status localHostName(std::string* name);
// Canonical name (empty when there is none) and addresses; a null name gives the addresses of the
// machine's interfaces.
Status resolveName(const char* name, std::string* canonical, std::vector<HostAddress>* addresses);
Status numericText(const HostAddress& address, std::string* text);
// Family and address equal, ports ignored.
bool sameHostAddress(const HostAddress& a, const HostAddress& b);
// The name of an address text, accepted only when it resolves forward to the same address.
Status confirmedNameOf(const std::string& addressText, std::string* name);

}  // namespace hq::itcp
