/*
 * Turns the text of ZEL_CBPROOF into the bytes of a proof, with proofFromText as the only judge of
 * the format.
 */
#include "examples/hqserver/callback_proof.h"

#include <cstdlib>

namespace hqserver {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<CallbackProof> proofFromText(const std::string& text) {
  CallbackProof proof;
  // Checked before the loop, so that index 2 * i + 1 stays inside the text.
  if (text.size() != 2 * proof.size()) return std::nullopt;
  for (size_t i = 0; i < proof.size(); ++i) {
    int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "A7" gives 10 and 7, and 10 << 4 | 7 is 0xA7.
    proof[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return proof;
}

bool proofFromEnvironment(std::optional<CallbackProof>* proof, std::string* error) {
  proof->reset();
  const char* text = std::getenv("ZEL_CBPROOF");
  // A variable that is set but empty is not null: it goes on and fails the length check.
  if (!text) return true;
  *proof = proofFromText(text);
  if (*proof) return true;
  *error = "ZEL_CBPROOF is not 32 hex digits";  // the value is a secret: not repeated
  return false;
}

}  // namespace hqserver
