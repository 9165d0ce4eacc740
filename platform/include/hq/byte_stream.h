// A connected byte stream, clear or encrypted, that a remote-call connection or a served
// conversation runs over once the socket underneath has been set up.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>

#include "hq/status.h"

namespace hq {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Waits for bytes: their count, 0 at the peer's end, -1 on an error or after shutdown().
  virtual ssize_t read(void* buffer, size_t size) = 0;
  // Sends every byte: HQ_E_TIMEOUT when the peer takes nothing for `stall`, HQ_E_CLOSED
  // when it is gone. Safe to call while another thread is in read().
  virtual Status writeAll(const void* bytes, size_t size, std::chrono::milliseconds stall) = 0;
  // Ends both directions; a read or write blocked in another thread returns.
  virtual void shutdown() = 0;
  // Ends this side's bytes (a FIN; over TLS a close_notify first) while reads go on until the
  // peer ends too. A stream that cannot end one direction alone ends both.
  virtual void endOutput() { shutdown(); }
  // True when a read has bytes to return that the socket no longer holds (a TLS stream reads
  // ahead): a caller that waits for the socket's readiness before it reads asks this first.
  virtual bool buffered() const { return false; }
  // A read that never waits, for streams that say readsNow(): the count, 0 at the peer's end, -1
  // on an error or after shutdown(), kWouldWait when no byte can be had yet (none came, or only
  // part of a TLS record).
  static constexpr ssize_t kWouldWait = -2;
  virtual bool readsNow() const { return false; }
  virtual ssize_t readNow(void* buffer, size_t size) {
    (void)buffer;
    (void)size;
    return -1;
  }
  // True when the bytes cross encrypted: a password login is taken only then.
  virtual bool encrypted() const = 0;
  // The socket underneath (peer credentials, addresses); the stream still owns it.
  virtual int socket() const = 0;
};

}  // namespace hq
