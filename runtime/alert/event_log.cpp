/*
 * Sends each event to the local syslog socket as one datagram made of a formatted header and the
 * caller's text. A report picks the socket address, opens a socket, sends once and closes it, so
 * the socket path is the only state kept between calls. A failure at any step gives 0 and is not
 * retried.
 */
#include "runtime/alert/event_log.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace hq {

namespace {

constexpr char kSystemLogSocket[] = "/dev/log";
std::atomic<const char*> logSocketPath{nullptr};

int severityOf(uint16_t type) {
  switch (type) {
    case HQ_EVENT_TYPE_WARNING: return LOG_WARNING;
    case HQ_EVENT_TYPE_INFORMATION: return LOG_INFO;
    // Errors and unknown types alike.
    default: return LOG_ERR;
  }
}

// "<PRI>Mmm dd hh:mm:ss SOURCE[PID]: [0xID] ": the header syslog daemons read from local sockets.
size_t formatHeader(char* out, size_t cap, const char* source, uint16_t type, uint32_t eventId) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  // The priority joins facility and severity: LOG_USER (8) with LOG_ERR (3) gives <11>.
  int n = snprintf(out, cap, "<%d>%s %s[%d]: [0x%08X] ", LOG_USER | severityOf(type), stamp, source,
                   static_cast<int>(getpid()), eventId);
  if (n < 0) return 0;
  // snprintf returns the length it wanted, so a cut header counts as cap - 1, without the
  // terminator.
  return static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap - 1;
}

bool socketAddress(sockaddr_un* address) {
  const char* path = logSocketPath.load();
  if (!path) path = kSystemLogSocket;
  // Leaves room for the terminator that strcpy writes below.
  if (strlen(path) >= sizeof address->sun_path) return false;
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  strcpy(address->sun_path, path);
  return true;
}

}  // namespace

int hqEventLogReport(const char* source, uint16_t type, uint32_t eventId, const char* text,
                     uint64_t length) {
  sockaddr_un address;
  if (!socketAddress(&address)) return 0;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  char header[160];
  // The text is a part of its own and never passes through snprintf, so its percent signs arrive
  // unchanged and the header's size does not limit it.
  iovec parts[2] = {{header, formatHeader(header, sizeof header, source, type, eventId)},
                    {const_cast<char*>(text), static_cast<size_t>(length)}};
  msghdr message{};
  message.msg_name = &address;
  message.msg_namelen = sizeof address;
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
  close(fd);
  return sent >= 0 ? 1 : 0;
}

void hqEventLogSetSocket(const char* path) { logSocketPath.store(path); }

}  // namespace hq
