#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/extensions/hqfileio/utf8_text.h"
#include "platform/extensions/hqitcp/host_resolver.h"

namespace hq::itcp {

Status servicePort(std::u16string_view name, uint16_t* port) {
  std::string narrow;
  if (name.empty() || !fileio::utf8FromUtf16(name, narrow) || narrow.find('\0') != std::string::npos)
    return HQ_E_SERVICE_UNKNOWN;
  // getservbyname_r: the plain call shares one static entry between threads.
  std::vector<char> buffer(1024);
  servent entry{};
  servent* found = nullptr;
  int error;
  while ((error = getservbyname_r(narrow.c_str(), "tcp", &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  // Port 0 is no port a client could be sent to.
  if (error != 0 || !found || ntohs(static_cast<uint16_t>(found->s_port)) == 0) return HQ_E_SERVICE_UNKNOWN;
  *port = ntohs(static_cast<uint16_t>(found->s_port));
  return HQ_OK;
}

}  // namespace hq::itcp
