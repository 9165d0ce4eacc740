/*
 * Writes the warnings for refused connections, refused logins and failed binds, all through the
 * logger that remoteCallLogger looks up anew for each line. socketPeerText turns a socket into the
 * peer text, which the two refusal functions take as a parameter; a failed bind is named by its
 * host and port instead.
 */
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
#include "runtime/login/logged_text.h"

namespace hq::rux {

namespace {

std::u16string widen(const std::string& text) {
  std::u16string out;
  // Text that does not convert is shown as "?", so the log line is still written.
  return utf8ToUtf16(text, &out) ? out : u"?";
}

constexpr char16_t kLoggerName[] = u"Rux.Remote";

}  // namespace

Logger* remoteCallLogger() {
  // There is no logger to name while the kernel or its logger service is absent.
  if (!hqKernel || !hqKernel->loggerService()) return nullptr;
  // The length is in characters without the terminator: 22 bytes / 2 - 1 = 10.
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
  // Any other family is taken as local: with no address and port to show, the peer is named by the
  // user id the kernel holds for it, if that can be read.
  ucred credentials{};
  socklen_t credentialsSize = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &credentialsSize) == 0)
    return widen("local socket (uid " + std::to_string(credentials.uid) + ")");
  return u"local socket";
}

void logConnectionRefused(std::u16string_view peer, Status why) {
  // A view need not end in a null character, so its length goes along with the pointer.
  HQ_LOG_MSG(remoteCallLogger(), LOG_WARN, HQ_MSG_RUX_CONNECTION_REFUSED,
             static_cast<int>(peer.size()), peer.data(), why);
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
