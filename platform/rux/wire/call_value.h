// The arguments of a remote call and the outputs of its reply, as they cross the wire: each an
// argument-cell kind code and a value of that kind. The runtime turns them into argument cells
// (runtime strings, arrays, references) on the receiving side; here they are plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hq/rux_arg.h"
#include "hq/rux_data.h"
#include "hq/status.h"
#include "platform/rux/wire/byte_reader.h"
#include "platform/rux/wire/byte_writer.h"

namespace hq::wire {

// Origins of a reference: who exported it.
inline constexpr uint8_t kRefSenderExport = 0;    // the receiver gets a proxy
inline constexpr uint8_t kRefReceiverExport = 1;  // handed back to the side that exported it

// An interface reference: export id 0 is no reference (and then the UUID is all zeros).
struct WireRef {
  uint8_t origin = kRefSenderExport;
  uint32_t exportId = 0;
  RuxUuid iid{};

  friend bool operator==(const WireRef&, const WireRef&) = default;
};

// An element of a logging configuration array: a logger's full name and its level text (empty:
// the logger inherits). The wire carries the texts as they are; the runtime judges them.
struct LogConfigPair {
  std::u16string logger;
  std::u16string level;

  friend bool operator==(const LogConfigPair&, const LogConfigPair&) = default;
};

// A runtime array's elements, by element kind: strings (10), UUIDs (18), date-times (19),
// logging configuration pairs (4), 32-bit signed integers (9).
using WireElements = std::variant<std::vector<std::u16string>, std::vector<RuxUuid>,
                                  std::vector<double>, std::vector<LogConfigPair>,
                                  std::vector<int32_t>>;

// What a value holds; which alternative goes with which kind code is fixed (valueMatchesKind).
// std::monostate: a declared output of a call. A null text or array is an empty optional.
using WireData = std::variant<std::monostate, bool, int32_t, int64_t, double, RuxUuid,
                              std::optional<std::u16string>, std::optional<WireElements>, WireRef>;

struct CallValue {
  uint32_t kind = 0;  // RUX_ARG_*
  WireData data;
};

// Where a list of values stands: a call carries inputs with values and outputs declared only; a
// reply carries outputs with values and no inputs; an event carries inputs with values, no
// references among them.
enum class ValueSide { kCall, kReply, kEvent };

uint32_t elementKindOf(const WireElements& elements);

// HQ_OK, or HQ_E_RUX_VALUE_KIND for a kind code that does not belong on this side or a value of
// another shape than its kind, HQ_E_RUX_COUNT for an array beyond its bound.
Status checkValue(const CallValue& value, ValueSide side);

// Writes a checked value; nothing is written when the check fails.
Status writeValue(ByteWriter& out, const CallValue& value, ValueSide side);
// HQ_E_RUX_BAD_FRAME when the bytes end inside the value, HQ_E_RUX_VALUE_KIND and HQ_E_RUX_COUNT
// as checkValue.
Status readValue(ByteReader& in, ValueSide side, CallValue* out);

// A list of `count` values (count at most kMaxValues, checked by the caller's frame reader).
Status writeValues(ByteWriter& out, const std::vector<CallValue>& values, ValueSide side);
Status readValues(ByteReader& in, uint32_t count, ValueSide side, std::vector<CallValue>* out);

}  // namespace hq::wire
