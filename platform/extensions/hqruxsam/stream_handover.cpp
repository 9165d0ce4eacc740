/*
 * Turns a connection into a stream by taking its TLS session, then duplicating its descriptor; the
 * connection is marked handed over only once both have succeeded.
 */
#include "platform/extensions/hqruxsam/stream_handover.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include "platform/extensions/hqruxsam/connection.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/tls_stream.h"

namespace hq {

Status detachStream(ConnectionImpl& connection, std::unique_ptr<ByteStream>* stream,
                    std::vector<uint8_t>* first) {
  SSL* ssl = nullptr;
  if (Status released = connection.releaseTls(&ssl, first); released != HQ_OK) return released;
  int fd = connection.descriptor() < 0 ? -1 : ::fcntl(connection.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    // The session was already released to this function, so it is freed here; SSL_free ignores the
    // null of a clear connection.
    SSL_free(ssl);
    return HQ_E_SOCKET;
  }
  connection.markHandedOver();
  *stream = ssl ? transport::tlsServerStream(fd, ssl) : transport::plainStream(fd);
  return HQ_OK;
}

}  // namespace hq
