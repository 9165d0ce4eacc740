/*
 * Passes an open descriptor to another process as SCM_RIGHTS control data beside the record's
 * bytes, both in one message. The receiving side collects descriptors through takeDescriptor
 * before it judges the message, so that a refused one leaves none open.
 */
#include "platform/extensions/hqruxsam/fd_passing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hq {

namespace {

// Room for exactly one descriptor; a message that brings more is refused.
union ControlBuffer {
  char bytes[CMSG_SPACE(sizeof(int))];
  // Gives the bytes the alignment the CMSG macros need.
  cmsghdr align;
};

int takeDescriptor(msghdr* message) {
  int descriptor = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(message); c; c = CMSG_NXTHDR(message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // With a 16-byte header and 4-byte ints, a cmsg_len of 20 gives (20 - 16) / 4 = 1.
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      // Received descriptors are already open in this process, so each one not returned must be
      // closed here.
      if (descriptor < 0) descriptor = received; else ::close(received);
    }
  }
  return descriptor;
}

}  // namespace

Status sendWithDescriptor(int channel, int descriptor, const void* record, size_t size) {
  // An empty record is refused because the receiver takes zero bytes without a descriptor for a
  // closed channel.
  if (size == 0 || descriptor < 0) return HQ_E_INVALID_ARG;
  iovec part{const_cast<void*>(record), size};
  ControlBuffer control{};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof(control.bytes);
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &descriptor, sizeof(int));

  ssize_t sent;
  // MSG_NOSIGNAL makes a vanished peer show up as EPIPE instead of a SIGPIPE that could end the
  // process.
  do sent = ::sendmsg(channel, &message, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  if (sent < 0) return errno == EPIPE || errno == ECONNRESET ? HQ_E_CLOSED : HQ_E_TRANSFER;
  return size_t(sent) == size ? HQ_OK : HQ_E_TRANSFER;
}

Status receiveWithDescriptor(int channel, void* record, size_t capacity, size_t* size,
                             int* descriptor) {
  *size = 0;
  *descriptor = -1;
  iovec part{record, capacity};
  ControlBuffer control{};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof(control.bytes);

  ssize_t got;
  do got = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
  while (got < 0 && errno == EINTR);
  if (got < 0) return HQ_E_TRANSFER;
  // Comes before the truncation check, as a truncated message can still have delivered a
  // descriptor.
  int received = takeDescriptor(&message);
  if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
    if (received >= 0) ::close(received);
    return HQ_E_INPUT_TOO_LONG;
  }
  if (got == 0 && received < 0) return HQ_E_CLOSED;
  *size = size_t(got);
  *descriptor = received;
  return HQ_OK;
}

}  // namespace hq
