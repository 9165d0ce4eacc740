/*
 * Fetches UUIDs over one TCP connection: fetchUuids connects, sends the request and passes each
 * 16-byte record to the sink as it arrives. The reply carries no length that is read here; its end
 * is the end of the stream, and the number of records is checked after that. One byte order serves
 * for both the request and the text form.
 */
#include "tools/hquuid/uuid_client.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hquuid {

namespace {

void putNumber(std::string* out, uint64_t value, int bytes, ByteOrder order) {
  for (int i = 0; i < bytes; ++i) {
    // For two bytes the shifts are 0, 8 in little order and 8, 0 in big.
    int shift = order == ByteOrder::Little ? 8 * i : 8 * (bytes - 1 - i);
    out->push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

uint64_t getNumber(const uint8_t* bytes, int count, ByteOrder order) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) {
    // Reads from the most significant byte down, which in little order is the last one.
    int at = order == ByteOrder::Little ? count - 1 - i : i;
    value = value << 8 | bytes[at];
  }
  return value;
}

// Returns a connected socket the caller must close, or -1. A failed attempt writes *error even if
// a later address succeeds, so go by the result.
int connectTo(const Options& options, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(options.host.c_str(), options.port.c_str(), &hints, &found);
  if (rc != 0) {
    *error = options.host + ":" + options.port + ": " + ::gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      *error = options.host + ":" + options.port + ": " + std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// A send may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that ends the program.
bool sendAll(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// A count of 1 gives 00 01 00 01 00 00 00 in little order and 00 00 01 00 00 00 01 in big.
std::string requestBytes(uint32_t count, ByteOrder order) {
  std::string request(1, '\0');
  putNumber(&request, 1, 2, order);
  putNumber(&request, count, 4, order);
  return request;
}

// The text is 36 characters and a terminator. In little order the bytes 3c 2d 1e 0f print as
// 0f1e2d3c; the last eight bytes print as received in either order.
std::string uuidText(const uint8_t uuid[16], ByteOrder order) {
  char text[37];
  std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long long>(getNumber(uuid, 4, order)),
                static_cast<unsigned long long>(getNumber(uuid + 4, 2, order)),
                static_cast<unsigned long long>(getNumber(uuid + 6, 2, order)), uuid[8], uuid[9],
                uuid[10], uuid[11], uuid[12], uuid[13], uuid[14], uuid[15]);
  return text;
}

// Records reach the sink before the total is known, so a false result does not mean that none were
// delivered. The pointer the sink gets is good for that call alone.
bool fetchUuids(const Options& options, UuidSink sink, void* context, std::string* error) {
  int fd = connectTo(options, error);
  if (fd < 0) return false;
  if (!sendAll(fd, requestBytes(options.count, options.order))) {
    *error = std::string("sending the request: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  uint8_t buffer[64 * 1024];
  size_t held = 0;
  uint64_t received = 0;
  for (;;) {
    ssize_t n = ::recv(fd, buffer + held, sizeof buffer - held, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    held += static_cast<size_t>(n);
    // Reads need not end on a record: with 40 bytes held, 32 are passed on and 8 move to the
    // front. Fewer than 16 ever stay, so recv always has room.
    size_t whole = held / 16 * 16;
    for (size_t at = 0; at < whole; at += 16, ++received) sink(buffer + at, context);
    std::memmove(buffer, buffer + whole, held - whole);
    held -= whole;
  }
  ::close(fd);
  // A count of 0 succeeds on an empty reply.
  if (received == options.count && held == 0) return true;
  *error = "the hatcher sent " + std::to_string(received) + " of " + std::to_string(options.count) +
           " UUIDs" + (held ? " and a partial one" : "");
  return false;
}

}  // namespace hquuid
