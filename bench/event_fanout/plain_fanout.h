// The baseline of the fan-out: one thread writes the same bytes an event frame has to each of
// several local socket pairs in turn, and one thread per pair reads them whole.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "bench/event_fanout/receipts.h"
#include "hq/byte_stream.h"

namespace eventfanout {

class PlainFanout {
 public:
  PlainFanout(size_t readers, std::vector<uint8_t> bytes);
  ~PlainFanout();
  PlainFanout(const PlainFanout&) = delete;
  PlainFanout& operator=(const PlainFanout&) = delete;

  // Microseconds from the first write until the last reader has the bytes; negative when a
  // reader did not get them.
  double once();

 private:
  void read(hq::ByteStream& stream);

  const std::vector<uint8_t> bytes_;
  std::vector<std::unique_ptr<hq::ByteStream>> writers_, readers_;
  std::vector<std::thread> threads_;
  Receipts receipts_;
};

}  // namespace eventfanout
