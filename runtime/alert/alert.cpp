#include "runtime/alert/alert.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "runtime/alert/event_log.h"

namespace hq {

namespace {

constexpr char kAlertSource[] = "Zel";

void writeAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

// Standard error when it is open, else the controlling terminal; -1 when neither.
int openConsole(bool* opened) {
  *opened = false;
  if (fcntl(STDERR_FILENO, F_GETFD) != -1) return STDERR_FILENO;
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  *opened = fd >= 0;
  return fd;
}

// With a copy the text and its line feed go out in one write, so lines of concurrent alerts do
// not interleave.
void writeConsole(const char* text, uint64_t length, char* copy) {
  bool opened;
  int fd = openConsole(&opened);
  if (fd < 0) return;
  if (copy) {
    copy[length] = '\n';
    writeAll(fd, copy, length + 1);
  } else {
    writeAll(fd, text, length);
    writeAll(fd, "\n", 1);
  }
  if (opened) close(fd);
}

}  // namespace

Status hqAlertWrite(const char* text, uint64_t length, uint32_t channels) {
  std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
  if (copy && length) std::memcpy(copy.get(), text, length);
  if (channels & HQ_ALERT_CONSOLE) writeConsole(text, length, copy.get());
  if (!copy) return (channels & ~HQ_ALERT_CONSOLE) ? HQ_E_NOMEM : HQ_OK;
  // No display: the message box's text goes where an operator will see it, once each.
  if ((channels & HQ_ALERT_MESSAGE_BOX) && !(channels & HQ_ALERT_CONSOLE))
    writeConsole(text, length, copy.get());
  copy[length] = '\0';
  if (channels & (HQ_ALERT_EVENT_LOG | HQ_ALERT_MESSAGE_BOX))
    hqEventLogReport(kAlertSource, HQ_EVENT_TYPE_ERROR, HQ_EVENT_ALERT, copy.get(), length);
  return HQ_OK;
}

}  // namespace hq
