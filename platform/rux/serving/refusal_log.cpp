#include "platform/rux/serving/refusal_log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "hq/kernel.h"
#include "hq/log_level.h"
#include "platform/rux/text_utf8.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"

namespace hq::rux {

namespace {

std::u16string widen(const std::string& text) {
  std::u16string out;
  return utf8ToUtf16(text, &out) ? out : u"?";
}

constexpr char16_t kLoggerName[] = u"Rux.Remote";

}  // namespace

Logger* remoteCallLogger() {
  if (!hqKernel || !hqKernel->loggerService()) return nullptr;
  return hqKernel->loggerService()->hqLoggerByName(kLoggerName, sizeof kLoggerName / 2 - 1);
}

std::u16string socketPeerText(int socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return u"?";
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return widen(std::string(text) + ":" + std::to_string(ntohs(in->sin_port)));
  }
  if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return widen(std::string("[") + text + "]:" + std::to_string(ntohs(in6->sin6_port)));
  }
  ucred credentials{};
  socklen_t credentialsSize = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &credentialsSize) == 0)
    return widen("local socket (uid " + std::to_string(credentials.uid) + ")");
  return u"local socket";
}

void logConnectionRefused(std::u16string_view peer, Status why) {
  HQ_LOG_MSG(remoteCallLogger(), LOG_WARN, HQ_MSG_RUX_CONNECTION_REFUSED,
             static_cast<int>(peer.size()), peer.data(), why);
}

namespace {

bool escaped(std::u16string_view text, size_t at) {
  char16_t unit = text[at];
  if (unit < 0x20 || (unit >= 0x7f && unit < 0xa0) || unit == u'\\' || unit == u'"' ||
      unit == 0x2028 || unit == 0x2029)
    return true;
  if (unit >= 0xd800 && unit < 0xdc00)
    return at + 1 >= text.size() || text[at + 1] < 0xdc00 || text[at + 1] >= 0xe000;
  if (unit >= 0xdc00 && unit < 0xe000) return at == 0 || text[at - 1] < 0xd800 || text[at - 1] >= 0xdc00;
  return false;
}

}  // namespace

std::u16string loggedText(std::u16string_view text) {
  const bool cut = text.size() > kLoggedUnits;
  size_t kept = cut ? kLoggedUnits : text.size();
  // A pair is not split at the cut.
  if (cut && text[kept - 1] >= 0xd800 && text[kept - 1] < 0xdc00) --kept;
  std::u16string out;
  for (size_t at = 0; at < kept; ++at) {
    if (!escaped(text, at)) {
      out += text[at];
      continue;
    }
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    out += u"\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(text[at] >> shift) & 0xf];
  }
  if (cut) out += u"...";
  return out;
}

void logLoginRefused(std::u16string_view peer, std::u16string_view user, const std::string& why) {
  const std::u16string shown = loggedText(user);
  HQ_LOG_MSG(remoteCallLogger(), LOG_WARN, HQ_MSG_RUX_LOGIN_REFUSED, static_cast<int>(shown.size()),
             shown.data(), static_cast<int>(peer.size()), peer.data(), why.c_str());
}

void logBindFailed(const std::string& host, uint16_t port, const std::string& why, Status status) {
  HQ_LOG_MSG(remoteCallLogger(), LOG_WARN, HQ_MSG_RUX_BIND_FAILED, host.c_str(),
             static_cast<unsigned>(port), why.c_str(), status);
}

}  // namespace hq::rux
