// The lookups behind hqitcp, on 8-bit host names and socket addresses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hq/hqitcp.h"
#include "platform/extensions/hqitcp/hosts_file.h"

namespace hq::itcp {

Status localHostName(std::string* name);
// Canonical name (empty when there is none) and addresses, each once and at most
// HQ_TCP_MAX_ADDRESSES, from the hosts file when it names the host, else from the resolver; a null
// name gives the addresses of the machine's interfaces.
Status resolveName(const char* name, const HostsFile& hosts, std::string* canonical,
                   std::vector<HostAddress>* addresses);
Status numericText(const HostAddress& address, std::string* text);
// Sets the port of an IPv4 or IPv6 address (a resolved one has none); the length to connect with.
uint32_t setAddressPort(HostAddress* address, uint16_t port);
// Family and address equal, ports ignored.
bool sameHostAddress(const HostAddress& a, const HostAddress& b);
// The name of an address text: the hosts file's name for it, else the resolver's, accepted only
// when it resolves forward to the same address.
Status confirmedNameOf(const std::string& addressText, const HostsFile& hosts, std::string* name);
// The TCP port of a service of the system's services database; HQ_E_SERVICE_UNKNOWN for a name it
// does not list, lists with port 0, or that is not UTF-8 text without NUL.
Status servicePort(std::u16string_view name, uint16_t* port);

}  // namespace hq::itcp
