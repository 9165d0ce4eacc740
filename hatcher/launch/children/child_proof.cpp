/*
 * Makes the launch secret from the system's random source, writes it as hex text and compares two
 * such secrets in constant time.
 */
#include "hatcher/launch/children/child_proof.h"

#include <sys/random.h>

#include <cerrno>

namespace hq {

Status shtcProofMake(uint8_t proof[SHTC_PROOF_SIZE]) {
  uint32_t have = 0;
  while (have < SHTC_PROOF_SIZE) {
    // May return fewer bytes than asked: after 10 of 16, the next round asks for the remaining 6.
    ssize_t n = getrandom(proof + have, SHTC_PROOF_SIZE - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return HQ_E_NOT_SUPPORTED;
    have += uint32_t(n);
  }
  return HQ_OK;
}

void shtcProofText(const uint8_t proof[SHTC_PROOF_SIZE], char16_t text[SHTC_PROOF_TEXT_LENGTH]) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  for (uint32_t i = 0; i < SHTC_PROOF_SIZE; ++i) {
    // High half first: byte 0xA7 at i = 2 puts A at text[4] and 7 at text[5].
    text[2 * i] = kDigits[proof[i] >> 4];
    text[2 * i + 1] = kDigits[proof[i] & 0xf];
  }
}

bool shtcProofMatches(const uint8_t expected[SHTC_PROOF_SIZE],
                      const uint8_t given[SHTC_PROOF_SIZE]) {
  // Volatile so that the compiler keeps every step: no early exit on the first difference.
  volatile uint8_t difference = 0;
  // Stays 0 only when every expected byte is zero.
  volatile uint8_t made = 0;
  for (uint32_t i = 0; i < SHTC_PROOF_SIZE; ++i) {
    difference = difference | uint8_t(expected[i] ^ given[i]);
    made = made | expected[i];
  }
  return difference == 0 && made != 0;
}

}  // namespace hq
