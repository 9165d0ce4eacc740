// The remote-call connections the runtime serves: one per accepted stream, each exporting the
// served component of the class its hello names, in a session of the caller it authenticated.
// They end when the runtime is told to end them, or when the component they export ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "hq/byte_stream.h"
#include "hq/rux.h"

namespace hq::rux {

class ServedConnections {
 public:
  // Takes the stream; the opening runs on a thread of its own, so this returns at once.
  Status serve(std::unique_ptr<ByteStream> stream, const uint8_t* preread, size_t prereadSize,
               std::u16string peerAddress);
  // Ends every served connection and waits until their calls are over. Later streams are refused.
  void endAll();
  // Ends the connections exporting the component behind `ref` without waiting for them.
  void componentEnded(const CompRef* ref);
};

}  // namespace hq::rux
