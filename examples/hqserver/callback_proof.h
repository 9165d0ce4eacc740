// The proof a launch gives its server for the Connect Back: 16 bytes, put in the server's
// environment as ZEL_CBPROOF (32 hex digits), never on its command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace hqserver {

using CallbackProof = std::array<uint8_t, 16>;

// The bytes of 32 hex digits (either case), or none for any other text.
std::optional<CallbackProof> proofFromText(const std::string& text);

// *proof is empty when ZEL_CBPROOF is not set. False with *error set when it is set but is not
// 32 hex digits.
bool proofFromEnvironment(std::optional<CallbackProof>* proof, std::string* error);

}  // namespace hqserver
