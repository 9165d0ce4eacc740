// The TCP/IP host-name service hqitcp: the local host name, name resolution, address text,
// reverse lookup, service names and address comparison. Names listed in the hosts file that the
// environment value HQ_HOSTS_FILE names (the /etc/hosts format) are answered from it before the
// system's resolver is asked, both ways, so that tests can give loopback addresses names. Texts
// are counted UTF-16; host names are ASCII (a name with any other unit is refused). Every call
// that fills a buffer takes its capacity in units through *inOutLength and leaves the units
// written there (HQ_E_BUFFER_TOO_SMALL when the text does not fit).
#pragma once

#include <cstdint>

#include "hq/extension.h"
#include "hq/status.h"

namespace hq {

// A name resolves to at most this many addresses (resolveHost keeps the first ones, equal
// addresses once).
inline constexpr uint32_t HQ_TCP_MAX_ADDRESSES = 24;

// One address as a socket address record (a sockaddr_storage: family first).
struct HostAddress {
  alignas(8) uint8_t bytes[128];
};
static_assert(sizeof(HostAddress) == 128);

class TcpIpService : public ExtModuleHeader {
 public:
  // The host name of an address text (IPv4 or IPv6), confirmed forward: the name must resolve to
  // that address again, so a reverse zone alone cannot name this host. HQ_E_HOST_UNRESOLVED when
  // the address has no such name.
  virtual Status hostNameOfAddress(const char16_t* addressText, uint32_t length, char16_t* buffer,
                                   uint32_t* inOutLength, uint32_t flags) = 0;  // 10
  virtual Status localHostName(char16_t* buffer, uint32_t* inOutLength, uint32_t flags) = 0;  // 18
  // The numeric text of one address.
  virtual Status addressText(const HostAddress* address, char16_t* buffer, uint32_t* inOutLength) = 0;  // 20
  // Resolves a name to its canonical name and addresses; *inOutCount is the room in addresses in,
  // the addresses stored out. A null name gives the addresses of this machine's interfaces and no
  // canonical name. HQ_E_HOST_UNRESOLVED when the name is not known.
  virtual Status resolveHost(const char16_t* name, uint32_t length, char16_t* canonical,
                             uint32_t* inOutCanonicalLength, HostAddress* addresses, uint32_t* inOutCount,
                             uint32_t flags) = 0;  // 29
  // 1 when the two records are the same host address (family and address; the ports are not
  // compared), else 0.
  virtual uint8_t sameAddress(const HostAddress* a, const HostAddress* b) = 0;
  // The TCP port of a service name of the system's services database (/etc/services);
  // HQ_E_SERVICE_UNKNOWN for a name it does not list, or lists with port 0.
  virtual Status servicePort(const char16_t* name, uint32_t length, uint16_t* port) {
    (void)name, (void)length, (void)port;
    return HQ_E_SERVICE_UNKNOWN;
  }

 protected:
  ~TcpIpService() = default;
};

}  // namespace hq
