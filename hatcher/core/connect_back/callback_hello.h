// The first bytes a launched server sends on its Connect Back connection: which launch it is and
// the proof that it is that launch's process.
//
//   plain:  u32 child id (first byte neither 0x81 nor 0x82); version 0; no proof.
//   0x81:   0x81, major, minor, u32 child id, then the 16-byte proof.
//   0x82:   as 0x81, then u32 N and N bytes of UTF-16 host text (N at most 1024), then the proof.
// Numbers are little-endian. A plain hello whose child id is 129 or 130 modulo 256 reads as a
// versioned one; the project's servers send versioned hellos only.
#pragma once

#include <cstdint>

namespace hq {

inline constexpr uint8_t SHTC_CB_HELLO_VERSION = 0x81;
inline constexpr uint8_t SHTC_CB_HELLO_HOST = 0x82;
inline constexpr uint8_t SHTC_CB_HELLO_PLAIN = 0;   // the form of a plain hello
inline constexpr uint32_t SHTC_CB_HOST_MAX = 1024;  // bytes of host text
inline constexpr uint32_t SHTC_CB_PROOF_SIZE = 16;

enum class CallbackParse : uint8_t { kNeedMore, kBad, kDone };

struct CallbackHello {
  uint8_t form = 0;  // SHTC_CB_HELLO_PLAIN, SHTC_CB_HELLO_VERSION or SHTC_CB_HELLO_HOST
  uint8_t major = 0;
  uint8_t minor = 0;
  uint8_t hasProof = 0;  // 0 for the plain form
  uint32_t childId = 0;
  const uint8_t* host = nullptr;  // within the bytes read; null without host text
  uint32_t hostBytes = 0;         // N; the text is N / 2 units
  uint8_t proof[SHTC_CB_PROOF_SIZE] = {};
  uint64_t used = 0;  // bytes of the hello, proof included
};

// Reads a Connect Back hello from the bytes so far: kNeedMore (nothing is filled), kBad (a host
// length above SHTC_CB_HOST_MAX), or kDone with the form, version, child id, host text bytes and
// the proof, and the bytes it used.
CallbackParse shtcCallbackHelloRead(const uint8_t* data, uint64_t count, CallbackHello* hello);

}  // namespace hq
