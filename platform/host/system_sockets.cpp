#include "platform/host/system_sockets.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/extensions/hqfileio/utf8_text.h"

namespace hq {

Status SystemSocketService::servicePort(const char16_t* name, uint32_t length, uint16_t* port, uint32_t) {
  std::string narrow;
  if (!name || length == 0 || !fileio::utf8FromUtf16(std::u16string_view(name, length), narrow) ||
      narrow.find('\0') != std::string::npos)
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

}  // namespace hq
