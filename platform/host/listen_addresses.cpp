/*
 * Walks the list in order and stops at the first entry that neither address family parses or that
 * repeats an earlier one.
 */
#include "platform/host/listen_addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace hq {

std::string listenAddressesProblem(const std::vector<std::string>& addresses) {
  for (size_t i = 0; i < addresses.size(); ++i) {
    const std::string& address = addresses[i];
    // Sized for the larger family; only inet_pton's verdict counts and the parsed bytes are
    // dropped.
    unsigned char bytes[sizeof(in6_addr)];
    if (inet_pton(AF_INET, address.c_str(), bytes) != 1 && inet_pton(AF_INET6, address.c_str(), bytes) != 1)
      return "--listen-address takes a numeric IPv4 or IPv6 address, not " + address;
    for (size_t j = 0; j < i; ++j)
      if (addresses[j] == address) return "--listen-address " + address + " is given twice";
  }
  return "";
}

}  // namespace hq
