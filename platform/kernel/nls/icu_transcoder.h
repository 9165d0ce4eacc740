// Transcoders of the service, by the host's encoding identifier, backed by ICU converters.
#pragma once

#include <cstdint>

#include "hq/nls.h"

namespace hq {

// The host encoding of the console and of texts written to the operating system.
inline constexpr uint32_t kEncodingConsole = 62;

// Null for an encoding identifier the service does not know.
Transcoder* openTranscoder(uint32_t encoding);

}  // namespace hq
