// The first bytes of a Connect Back connection as the hatcher reads them: the hello offered as it
// comes in pieces (byte 0 picks the piece size), each time in a buffer of exactly the bytes so
// far. The answer never changes once it is given, it uses exactly the bytes its form says, and
// what it reports (child id, version, host text, proof) is where the form puts it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "hatcher/core/connect_back/callback_hello.h"

using hq::CallbackHello;
using hq::CallbackParse;
using hq::fuzzing::require;

namespace {

uint32_t u32At(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

CallbackParse readPrefix(const std::vector<uint8_t>& input, size_t have, CallbackHello* hello) {
  std::vector<uint8_t> bytes(input.begin(), input.begin() + have);  // exactly what came
  CallbackParse result = hq::shtcCallbackHelloRead(bytes.data(), bytes.size(), hello);
  if (result == CallbackParse::kDone && hello->host) {
    require(hello->host >= bytes.data() && hello->host + hello->hostBytes <= bytes.data() + have);
    hello->host = input.data() + (hello->host - bytes.data());  // outlives the copy
  }
  return result;
}

// What a finished hello says against the bytes it was read from.
void checkDone(const std::vector<uint8_t>& input, const CallbackHello& hello) {
  uint8_t first = input[0];
  if (first != hq::SHTC_CB_HELLO_VERSION && first != hq::SHTC_CB_HELLO_HOST) {
    require(hello.form == hq::SHTC_CB_HELLO_PLAIN && hello.used == 4 && !hello.hasProof);
    require(hello.childId == u32At(input, 0) && !hello.host && hello.hostBytes == 0);
    return;
  }
  size_t textAt = first == hq::SHTC_CB_HELLO_HOST ? 11 : 7;
  uint32_t hostBytes = first == hq::SHTC_CB_HELLO_HOST ? u32At(input, 7) : 0;
  require(hostBytes <= hq::SHTC_CB_HOST_MAX);
  require(hello.form == first && hello.hasProof && hello.major == input[1] &&
          hello.minor == input[2] && hello.childId == u32At(input, 3));
  require(hello.hostBytes == hostBytes && hello.used == textAt + hostBytes + hq::SHTC_CB_PROOF_SIZE);
  require(hostBytes ? hello.host == input.data() + textAt : hello.host == nullptr);
  require(std::memcmp(hello.proof, input.data() + textAt + hostBytes, hq::SHTC_CB_PROOF_SIZE) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t piece = size_t(data[0] & 0x3f) + 1;
  std::vector<uint8_t> input(data + 1, data + size);

  CallbackParse settled = CallbackParse::kNeedMore;
  CallbackHello first;
  size_t settledAt = 0;
  for (size_t have = 0; have < input.size();) {
    have = have + piece < input.size() ? have + piece : input.size();
    CallbackHello hello;
    CallbackParse result = readPrefix(input, have, &hello);
    if (settled == CallbackParse::kNeedMore) {
      settled = result;
      first = hello;
      settledAt = have;
      continue;
    }
    // More bytes never change an answer given: the hello is over (or refused) where it was.
    require(result == settled);
    if (result == CallbackParse::kDone)
      require(hello.used == first.used && hello.childId == first.childId &&
              hello.host == first.host && std::memcmp(hello.proof, first.proof, 16) == 0);
  }
  if (settled == CallbackParse::kBad) {
    require(input[0] == hq::SHTC_CB_HELLO_HOST && settledAt >= 11 &&
            u32At(input, 7) > hq::SHTC_CB_HOST_MAX);
    return 0;
  }
  if (settled == CallbackParse::kNeedMore) return 0;
  checkDone(input, first);
  // Exactly the bytes it used make a hello; one fewer does not.
  CallbackHello again;
  require(readPrefix(input, first.used, &again) == CallbackParse::kDone);
  require(readPrefix(input, first.used - 1, &again) == CallbackParse::kNeedMore);
  return 0;
}
