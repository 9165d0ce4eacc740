/*
 * Sends one block of bytes down several socket pairs and times it until the last reader holds it
 * whole. The constructor starts the reader threads, once() writes to the pairs in turn and waits
 * on the shared receipts, and the destructor shuts the writers to end the readers.
 */
#include "bench/event_fanout/plain_fanout.h"

#include <sys/socket.h>

#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/socket_io.h"

namespace eventfanout {

namespace {

constexpr std::chrono::milliseconds kStall{30000};

}  // namespace

PlainFanout::PlainFanout(size_t readers, std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  for (size_t i = 0; i < readers; ++i) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) break;
    // The same byte streams as the connections, so that only the events' own work differs.
    writers_.push_back(hq::transport::plainStream(fds[0]));
    readers_.push_back(hq::transport::plainStream(fds[1]));
  }
  for (auto& reader : readers_) threads_.emplace_back(&PlainFanout::read, this, std::ref(*reader));
}

PlainFanout::~PlainFanout() {
  for (auto& writer : writers_) writer->shutdown();
  for (std::thread& thread : threads_) thread.join();
}

// readExact returns HQ_OK only for a full buffer, so each send counts once per reader, however the
// socket splits it.
void PlainFanout::read(hq::ByteStream& stream) {
  std::vector<uint8_t> buffer(bytes_.size());
  while (hq::transport::readExact(stream, buffer.data(), buffer.size()) == hq::HQ_OK)
    receipts_.arrived();
}

double PlainFanout::once() {
  // Set before the first write, because an early reader may report while later pairs are still
  // being written.
  receipts_.expect(writers_.size());
  Clock::time_point start = Clock::now();
  for (auto& writer : writers_)
    if (writer->writeAll(bytes_.data(), bytes_.size(), kStall) != hq::HQ_OK) return -1;
  Clock::time_point last;
  return receipts_.waitLast(kStall, &last) ? micros(start, last) : -1;
}

}  // namespace eventfanout
