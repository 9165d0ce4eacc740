// The remote-call argument codec: a list of values as a call or a reply carries them. Byte 0
// picks the side and the count; the rest is the values. What decodes must encode back to the same
// bytes, and nothing past the input is read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "platform/rux/wire/call_value.h"
#include "platform/rux/wire/wire_limits.h"

using hq::fuzzing::require;
namespace wire = hq::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  wire::ValueSide side = data[0] & 0x80 ? wire::ValueSide::kReply : wire::ValueSide::kCall;
  uint32_t count = data[0] & 0x7F;  // beyond kMaxValues on purpose: the bound must hold
  std::vector<uint8_t> input(data + 1, data + size);

  wire::ByteReader in(input.data(), input.size());
  std::vector<wire::CallValue> values;
  hq::Status status = wire::readValues(in, count, side, &values);
  if (count > wire::kMaxValues) require(status == hq::HQ_E_RUX_COUNT);
  if (status != hq::HQ_OK) {
    require(status == hq::HQ_E_RUX_BAD_FRAME || status == hq::HQ_E_RUX_VALUE_KIND ||
            status == hq::HQ_E_RUX_COUNT);
    return 0;
  }
  std::vector<uint8_t> again;
  wire::ByteWriter out(&again);
  require(wire::writeValues(out, values, side) == hq::HQ_OK);
  require(again.size() == input.size() - in.left());
  require(std::equal(again.begin(), again.end(), input.begin()));
  return 0;
}
