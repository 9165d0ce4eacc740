// The bytes that begin a remote-call connection, for whoever gathers or sends them on readiness
// (a listener, or the hatcher on a Connect Back connection) before the transport takes the
// stream: each side's opening followed by one frame (the hello; the welcome or a refusal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hq/status.h"
#include "platform/rux/wire/frame_bodies.h"

namespace hq::wire {

// Appends the caller's opening and its hello.
Status writeOpeningHello(const Hello& hello, std::vector<uint8_t>* out);

// How many more bytes an opening and the frame after it need beyond `bytes`; 0 once they are
// whole, or once the bytes cannot begin them (another mark, a body beyond the bound before the
// welcome): the reader of the opening refuses those at once.
size_t openingFrameMissing(std::span<const uint8_t> bytes);

}  // namespace hq::wire
