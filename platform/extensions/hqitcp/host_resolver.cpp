/*
 * Turns host names into addresses and addresses into names, asking the HostsFile before the system
 * resolver. A HostAddress carries the raw bytes of a sockaddr_in or sockaddr_in6, and the family
 * field inside tells which. resolveName gathers candidates from one source and keeps the distinct
 * ones; confirmedNameOf goes the other way and accepts a resolver's name only when it leads back
 * to the address.
 */
#include "platform/extensions/hqitcp/host_resolver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace hq::itcp {
namespace {

// Every family other than AF_INET6 gets the IPv4 size, so the family has to be known as one of the
// two beforehand.
socklen_t lengthOf(const sockaddr* address) {
  return address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Accepts null because getifaddrs may list an interface without an address.
bool isInternet(const sockaddr* address) {
  return address && (address->sa_family == AF_INET || address->sa_family == AF_INET6);
}

HostAddress entryOf(const sockaddr* address) {
  // Zeroed first, so the bytes after a shorter IPv4 address are defined.
  HostAddress entry{};
  std::memcpy(entry.bytes, address, lengthOf(address));
  return entry;
}

const sockaddr* socketAddress(const HostAddress& entry) { return reinterpret_cast<const sockaddr*>(entry.bytes); }

// Same family and the same address bytes (ports and scopes aside).
bool sameAddress(const sockaddr* a, const sockaddr* b) {
  if (a->sa_family != b->sa_family) return false;
  if (a->sa_family == AF_INET)
    return std::memcmp(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr,
                       &reinterpret_cast<const sockaddr_in*>(b)->sin_addr, sizeof(in_addr)) == 0;
  return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                     &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
}

using AddrInfoList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

Status lookUp(const char* name, int flags, AddrInfoList* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo would list an address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(name, nullptr, &hints, &found);
  // Lack of memory says nothing about the name, so it keeps a status of its own; other failures
  // count as unresolved.
  if (rc == EAI_MEMORY) return HQ_E_NOMEM;
  if (rc != 0) return HQ_E_HOST_UNRESOLVED;
  out->reset(found);
  return HQ_OK;
}

Status interfaceAddresses(std::vector<HostAddress>* addresses) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return HQ_E_HOST_UNRESOLVED;
  // Only the family is looked at, so loopback addresses are included.
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next)
    if (isInternet(entry->ifa_addr)) addresses->push_back(entryOf(entry->ifa_addr));
  freeifaddrs(list);
  return HQ_OK;
}

}  // namespace

Status localHostName(std::string* name) {
  char buffer[256] = {};
  // One byte is held back, so the zeroed buffer stays terminated even if the name is cut off.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return HQ_E_HOST_UNRESOLVED;
  *name = buffer;
  return HQ_OK;
}

Status resolveName(const char* name, const HostsFile& hosts, std::string* canonical,
                   std::vector<HostAddress>* addresses) {
  canonical->clear();
  std::vector<HostAddress> found;
  Status status = HQ_OK;
  if (!name) {
    // The resolver answers a missing name with the wildcard or loopback address, not the machine's.
    status = interfaceAddresses(&found);
  } else if (!hosts.resolve(name, canonical, &found)) {
    AddrInfoList answer(nullptr, freeaddrinfo);
    status = lookUp(name, AI_CANONNAME, &answer);
    // getaddrinfo puts the canonical name in the first entry only.
    if (status == HQ_OK && answer->ai_canonname) *canonical = answer->ai_canonname;
    for (addrinfo* entry = status == HQ_OK ? answer.get() : nullptr; entry; entry = entry->ai_next)
      if (isInternet(entry->ai_addr)) found.push_back(entryOf(entry->ai_addr));
  }
  // On failure addresses is left as it was, though canonical is already cleared.
  if (status != HQ_OK) return status;
  // Each address once, and no more than a machine keeps.
  for (const HostAddress& address : found) {
    // The list is not cleared at the start: addresses already in it count towards the bound and as
    // duplicates.
    if (addresses->size() == HQ_TCP_MAX_ADDRESSES) break;
    bool known = false;
    // Ports and scopes do not count, so A, B, A gives A, B in the order found.
    for (const HostAddress& kept : *addresses) known = known || sameHostAddress(kept, address);
    if (!known) addresses->push_back(address);
  }
  return HQ_OK;
}

Status numericText(const HostAddress& address, std::string* text) {
  const sockaddr* socket = socketAddress(address);
  if (!isInternet(socket)) return HQ_E_INVALID_ARG;
  char buffer[NI_MAXHOST];
  // NI_NUMERICHOST formats the address without asking a name server.
  if (getnameinfo(socket, lengthOf(socket), buffer, sizeof buffer, nullptr, 0, NI_NUMERICHOST) != 0)
    return HQ_E_INVALID_ARG;
  *text = buffer;
  return HQ_OK;
}

// Takes the port in host byte order and returns the length of the socket address, which socket
// calls need beside the pointer. Any family but AF_INET6 is written as IPv4.
uint32_t setAddressPort(HostAddress* address, uint16_t port) {
  auto* socketAddress = reinterpret_cast<sockaddr*>(address->bytes);
  if (socketAddress->sa_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(socketAddress)->sin6_port = htons(port);
    return sizeof(sockaddr_in6);
  }
  reinterpret_cast<sockaddr_in*>(socketAddress)->sin_port = htons(port);
  return sizeof(sockaddr_in);
}

bool sameHostAddress(const HostAddress& a, const HostAddress& b) {
  const sockaddr* x = socketAddress(a);
  const sockaddr* y = socketAddress(b);
  // An entry of another family, such as a zeroed one, equals nothing, not even itself.
  return isInternet(x) && isInternet(y) && sameAddress(x, y);
}

Status confirmedNameOf(const std::string& addressText, const HostsFile& hosts, std::string* name) {
  AddrInfoList numeric(nullptr, freeaddrinfo);
  // AI_NUMERICHOST admits an address in text form only, so a host name here is an invalid argument
  // and causes no lookup.
  if (lookUp(addressText.c_str(), AI_NUMERICHOST, &numeric) != HQ_OK) return HQ_E_INVALID_ARG;
  const sockaddr* address = numeric->ai_addr;
  // A name the hosts file gives an address resolves to it there, so it is confirmed already.
  if (hosts.nameOf(entryOf(address), name)) return HQ_OK;
  char buffer[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail; otherwise its numeric text would come back
  // as if it were the name.
  if (getnameinfo(address, numeric->ai_addrlen, buffer, sizeof buffer, nullptr, 0, NI_NAMEREQD) != 0)
    return HQ_E_HOST_UNRESOLVED;
  AddrInfoList forward(nullptr, freeaddrinfo);
  // Looks the found name up again, since a reverse entry alone does not show that the name belongs
  // to this address.
  if (lookUp(buffer, 0, &forward) != HQ_OK) return HQ_E_HOST_UNRESOLVED;
  for (addrinfo* entry = forward.get(); entry; entry = entry->ai_next) {
    // One match among the name's addresses is enough, and *name is written only then.
    if (!sameAddress(entry->ai_addr, address)) continue;
    *name = buffer;
    return HQ_OK;
  }
  return HQ_E_HOST_UNRESOLVED;
}

}  // namespace hq::itcp
