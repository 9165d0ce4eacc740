// The secret a launched server proves itself with when it connects back: 16 random bytes made
// for each launch, handed to the server in its environment (never on its command line, which
// every local user can read) and compared without a shortcut on the first differing byte.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

inline constexpr uint32_t SHTC_PROOF_SIZE = 16;
inline constexpr uint32_t SHTC_PROOF_TEXT_LENGTH = 32;
// The environment variable that carries the proof: 32 upper-case hex digits.
inline constexpr char16_t SHTC_PROOF_VARIABLE[] = u"ZEL_CBPROOF";

// Fills proof from the system's random source; HQ_E_NOT_SUPPORTED when the source fails.
Status shtcProofMake(uint8_t proof[SHTC_PROOF_SIZE]);

// The proof as 32 upper-case hex digits (no NUL).
void shtcProofText(const uint8_t proof[SHTC_PROOF_SIZE], char16_t text[SHTC_PROOF_TEXT_LENGTH]);

// True when given equals expected, in a time that does not depend on where they differ. A proof
// of all zero bytes (one that was never made) matches nothing.
bool shtcProofMatches(const uint8_t expected[SHTC_PROOF_SIZE],
                      const uint8_t given[SHTC_PROOF_SIZE]);

}  // namespace hq
