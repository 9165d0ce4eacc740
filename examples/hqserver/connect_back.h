// The Connect Back of a launched server: it connects to the hatcher's Connect Back port on this
// host and says which launch it is (the hello), then proves it with the launch's secret.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "examples/hqserver/callback_proof.h"
#include "examples/hqserver/server_options.h"

namespace hqserver {

// The hello, then the proof: 81 MAJOR MINOR, the child id (u32 LE); or, with a host, 82 MAJOR
// MINOR, the child id, N (u32 LE) and N bytes of the host as UTF-16LE. The proof's 16 bytes
// follow at once.
std::string helloBytes(uint8_t major, uint8_t minor, uint32_t childId,
                       const std::optional<std::u16string>& host, const CallbackProof& proof);

// Waits the options' delay, connects to 127.0.0.1 at the options' Connect Back port and sends the
// hello of the options' version (2: 2.0, 1: 1.0) with their host, if any, and the proof. The
// connected socket, or -1 with *error set.
int connectBack(const Options& options, const CallbackProof& proof, std::string* error);

}  // namespace hqserver
