/*
 * Encodes and decodes call values: a kind byte, then the value in the shape that kind prescribes.
 * One table maps a kind to its WireData alternative, and one rule decides whether the kind may
 * stand on a side and carries a value there; checking, writing and reading all rest on both.
 * Writing checks a value before its first byte goes out, while reading checks as it decodes, so
 * after a failed read the output may be partly filled and only the status counts.
 */
#include "platform/rux/wire/call_value.h"

#include "platform/rux/wire/wire_limits.h"

namespace hq::wire {

namespace {

// The position of T among the variant's alternatives, or their number when T is not one of them.
// The pointer is there to deduce Ts and is not followed, so null will do.
template <typename T, typename... Ts>
constexpr size_t indexIn(const std::variant<Ts...>*) {
  constexpr bool same[] = {std::is_same_v<T, Ts>...};
  for (size_t i = 0; i < sizeof...(Ts); ++i)
    if (same[i]) return i;
  return sizeof...(Ts);
}

// The alternative of WireData that holds a T.
template <typename T>
constexpr size_t alt = indexIn<T>(static_cast<const WireData*>(nullptr));

// Larger than any index of WireData, so it cannot be mistaken for an alternative.
constexpr uint32_t kNoValue = ~0u;

// The WireData alternative a kind carries with its value, or kNoValue for an unknown kind.
size_t valueAlternative(uint32_t kind) {
  // An input kind and its output kind share an alternative; the side, not the shape, tells them
  // apart. A kind added here also needs its alternative handled in readData and writeValue.
  switch (kind) {
    case RUX_ARG_BOOL: case RUX_ARG_BOOL_OUT: return alt<bool>;
    case RUX_ARG_I32: case RUX_ARG_I32_OUT: return alt<int32_t>;
    case RUX_ARG_I64: return alt<int64_t>;
    case RUX_ARG_DOUBLE_OUT: return alt<double>;
    case RUX_ARG_UUID: case RUX_ARG_UUID_OUT: return alt<RuxUuid>;
    case RUX_ARG_STRING: case RUX_ARG_STRING_OUT: return alt<std::optional<std::u16string>>;
    case RUX_ARG_ARRAY: case RUX_ARG_ARRAY_OUT: return alt<std::optional<WireElements>>;
    case RUX_ARG_INTERFACE: case RUX_ARG_INTERFACE_OUT: return alt<WireRef>;
    default: return kNoValue;
  }
}

// Does this kind carry a value on this side? Inputs only in calls, outputs declared in calls and
// with a value in replies; events carry inputs only, and no reference (an event hands nothing
// over whose uses would have to be counted).
Status kindOnSide(uint32_t kind, ValueSide side, bool* carriesValue) {
  // Unknown kinds are refused first; the code after this, readData's default case included, relies
  // on the kind being one of those listed above.
  if (valueAlternative(kind) == kNoValue) return HQ_E_RUX_VALUE_KIND;
  bool output = ruxArgIsOutput(kind);
  if (side == ValueSide::kReply && !output) return HQ_E_RUX_VALUE_KIND;
  // For example, RUX_ARG_I32_OUT is refused in an event, passes in a call without a value, and
  // passes in a reply with one.
  if (side == ValueSide::kEvent && (output || kind == RUX_ARG_INTERFACE))
    return HQ_E_RUX_VALUE_KIND;
  *carriesValue = side == ValueSide::kReply || !output;
  return HQ_OK;
}

size_t elementCount(const WireElements& elements) {
  return std::visit([](const auto& list) { return list.size(); }, elements);
}

bool isNullRef(const WireRef& ref) { return ref.exportId == 0; }

// Applied both before writing and after reading. A null reference has one form per origin: export
// id 0 with an all-zero UUID; its origin must still be one of the two known ones.
Status checkRef(const WireRef& ref) {
  if (ref.origin != kRefSenderExport && ref.origin != kRefReceiverExport)
    return HQ_E_RUX_VALUE_KIND;
  if (isNullRef(ref) && !(ref.iid == RuxUuid{})) return HQ_E_RUX_VALUE_KIND;
  return HQ_OK;
}

// The variant holds one list, so a single get_if below matches and the others give null. The
// layout is element kind, count, then the elements without padding, which is what readElements
// expects.
void writeElements(ByteWriter& out, const WireElements& elements) {
  out.u8(uint8_t(elementKindOf(elements)));
  out.u32(uint32_t(elementCount(elements)));
  if (auto* texts = std::get_if<std::vector<std::u16string>>(&elements))
    for (const std::u16string& text : *texts) out.text(text);
  if (auto* uuids = std::get_if<std::vector<RuxUuid>>(&elements))
    for (const RuxUuid& uuid : *uuids) out.uuid(uuid);
  if (auto* times = std::get_if<std::vector<double>>(&elements))
    for (double time : *times) out.f64(time);
  if (auto* pairs = std::get_if<std::vector<LogConfigPair>>(&elements))
    for (const LogConfigPair& pair : *pairs) {
      out.text(pair.logger);
      out.text(pair.level);
    }
  if (auto* numbers = std::get_if<std::vector<int32_t>>(&elements))
    for (int32_t number : *numbers) out.u32(uint32_t(number));
}

// leastSize is the fewest bytes an element can take on the wire. The product is formed in 64 bits
// and compared with the bytes left, so a large count in a short body fails before the vector is
// allocated. Longer elements can still run out of bytes, which readOne reports. The list reaches
// *out once all its elements are read.
template <typename T, typename ReadOne>
Status readList(ByteReader& in, uint32_t count, size_t leastSize, ReadOne readOne,
                std::optional<WireElements>* out) {
  // Room is taken only for elements that could still fit in the body.
  if (uint64_t(count) * leastSize > in.left()) return HQ_E_RUX_BAD_FRAME;
  std::vector<T> list(count);
  for (T& element : list)
    if (Status status = readOne(element); status != HQ_OK) return status;
  out->emplace(std::move(list));
  return HQ_OK;
}

Status readElements(ByteReader& in, std::optional<WireElements>* out) {
  uint8_t elementKind = 0;
  uint32_t count = 0;
  if (Status status = in.u8(&elementKind); status != HQ_OK) return status;
  if (Status status = in.u32(&count); status != HQ_OK) return status;
  // A null array is marked twice, by its count and by its element kind; one mark without the other
  // is refused. This is settled before the bound below, so the null count is not judged as a
  // number of elements.
  if ((count == kNullCount) != (elementKind == kNullArrayKind)) return HQ_E_RUX_VALUE_KIND;
  if (count == kNullCount) {
    out->reset();
    return HQ_OK;
  }
  if (count > kMaxArrayElements) return HQ_E_RUX_COUNT;
  switch (elementKind) {
    case RUX_ARRAY_STRING:
      // An empty text is its 4-byte count alone, hence a least size of 4. A null text inside an
      // array is refused by presentText.
      return readList<std::u16string>(in, count, 4, [&](std::u16string& text) {
        return in.presentText(&text);
      }, out);
    case RUX_ARRAY_UUID:
      return readList<RuxUuid>(in, count, 16, [&](RuxUuid& uuid) { return in.uuid(&uuid); }, out);
    case RUX_ARRAY_DATE_TIME:
      return readList<double>(in, count, 8, [&](double& time) { return in.f64(&time); }, out);
    case RUX_ARRAY_LOG_CONFIG:
      // Two texts, each at least a 4-byte count, make 8. An empty level passes, a null one does
      // not.
      return readList<LogConfigPair>(in, count, 8, [&](LogConfigPair& pair) {
        Status status = in.presentText(&pair.logger);
        return status == HQ_OK ? in.presentText(&pair.level) : status;
      }, out);
    case RUX_ARRAY_I32:
      return readList<int32_t>(in, count, 4, [&](int32_t& number) {
        uint32_t bits = 0;
        Status status = in.u32(&bits);
        number = int32_t(bits);
        return status;
      }, out);
    default:
      return HQ_E_RUX_VALUE_KIND;  // nested arrays and unknown kinds
  }
}

Status readRef(ByteReader& in, WireRef* out) {
  if (Status status = in.u8(&out->origin); status != HQ_OK) return status;
  if (Status status = in.u32(&out->exportId); status != HQ_OK) return status;
  if (Status status = in.uuid(&out->iid); status != HQ_OK) return status;
  return checkRef(*out);
}

// Fills *out in the alternative that belongs to the kind, so a value read successfully has the
// shape checkValue asks for. The kind must have passed kindOnSide.
Status readData(ByteReader& in, uint32_t kind, WireData* out) {
  switch (valueAlternative(kind)) {
    case alt<bool>: {
      uint8_t flag = 0;
      if (Status status = in.u8(&flag); status != HQ_OK) return status;
      // Other nonzero bytes are not taken as true, so a flag has one encoding for each value.
      if (flag > 1) return HQ_E_RUX_VALUE_KIND;
      *out = flag == 1;
      return HQ_OK;
    }
    case alt<int32_t>: {
      // The bits are carried over unchanged: ff ff ff ff reads as -1, matching the unsigned cast
      // in writeValue.
      uint32_t bits = 0;
      Status status = in.u32(&bits);
      *out = int32_t(bits);
      return status;
    }
    case alt<int64_t>: {
      uint64_t bits = 0;
      Status status = in.u64(&bits);
      *out = int64_t(bits);
      return status;
    }
    // emplace first makes the double the active alternative, then the reader fills it in place;
    // the cases below work the same way.
    case alt<double>: return in.f64(&out->emplace<double>());
    case alt<RuxUuid>: return in.uuid(&out->emplace<RuxUuid>());
    case alt<std::optional<std::u16string>>:
      return in.text(&out->emplace<std::optional<std::u16string>>());
    case alt<std::optional<WireElements>>:
      return readElements(in, &out->emplace<std::optional<WireElements>>());
    // Only the reference kinds get here, since unknown kinds were refused before.
    default: return readRef(in, &out->emplace<WireRef>());
  }
}

}  // namespace

uint32_t elementKindOf(const WireElements& elements) {
  // Indexed by the variant's position, so the order must follow the alternatives of WireElements;
  // a new alternative needs its kind at the same place.
  static constexpr uint32_t kKinds[] = {RUX_ARRAY_STRING, RUX_ARRAY_UUID, RUX_ARRAY_DATE_TIME,
                                        RUX_ARRAY_LOG_CONFIG, RUX_ARRAY_I32};
  return kKinds[elements.index()];
}

Status checkValue(const CallValue& value, ValueSide side) {
  bool carriesValue = false;
  if (Status status = kindOnSide(value.kind, side, &carriesValue); status != HQ_OK) return status;
  // A declared output must hold std::monostate; a value left in it is refused rather than silently
  // dropped.
  if (!carriesValue) return value.data.index() == alt<std::monostate> ? HQ_OK : HQ_E_RUX_VALUE_KIND;
  if (value.data.index() != valueAlternative(value.kind)) return HQ_E_RUX_VALUE_KIND;
  if (auto* ref = std::get_if<WireRef>(&value.data)) return checkRef(*ref);
  // A null array has no elements to count and passes.
  if (auto* elements = std::get_if<std::optional<WireElements>>(&value.data))
    if (*elements && elementCount(**elements) > kMaxArrayElements) return HQ_E_RUX_COUNT;
  return HQ_OK;
}

Status writeValue(ByteWriter& out, const CallValue& value, ValueSide side) {
  if (Status status = checkValue(value, side); status != HQ_OK) return status;
  out.u8(uint8_t(value.kind));
  // std::monostate matches no branch, so an output declared in a call is its kind byte and nothing
  // more.
  std::visit([&](const auto& data) {
    using T = std::decay_t<decltype(data)>;
    if constexpr (std::is_same_v<T, bool>) out.u8(data ? 1 : 0);
    else if constexpr (std::is_same_v<T, int32_t>) out.u32(uint32_t(data));
    else if constexpr (std::is_same_v<T, int64_t>) out.u64(uint64_t(data));
    else if constexpr (std::is_same_v<T, double>) out.f64(data);
    else if constexpr (std::is_same_v<T, RuxUuid>) out.uuid(data);
    else if constexpr (std::is_same_v<T, std::optional<std::u16string>>) out.text(data);
    else if constexpr (std::is_same_v<T, std::optional<WireElements>>) {
      // Returns from the lambda only; writeValue still goes on to its HQ_OK.
      if (data) return writeElements(out, *data);
      out.u8(kNullArrayKind);
      out.u32(kNullCount);
    } else if constexpr (std::is_same_v<T, WireRef>) {
      out.u8(data.origin);
      out.u32(data.exportId);
      out.uuid(data.iid);
    }
  }, value.data);
  return HQ_OK;
}

Status readValue(ByteReader& in, ValueSide side, CallValue* out) {
  uint8_t kind = 0;
  if (Status status = in.u8(&kind); status != HQ_OK) return status;
  bool carriesValue = false;
  if (Status status = kindOnSide(kind, side, &carriesValue); status != HQ_OK) return status;
  out->kind = kind;
  // Clears what a reused CallValue held, so a declared output ends up with std::monostate.
  out->data = std::monostate{};
  return carriesValue ? readData(in, kind, &out->data) : HQ_OK;
}

// The list is checked as a whole before the first byte is written, so a bad value at the end
// leaves no half-written list. The writes after it repeat the same check on unchanged values,
// which is why their status is not looked at. The count is not written here; the reader has to be
// given it.
Status writeValues(ByteWriter& out, const std::vector<CallValue>& values, ValueSide side) {
  if (values.size() > kMaxValues) return HQ_E_RUX_COUNT;
  for (const CallValue& value : values)
    if (Status status = checkValue(value, side); status != HQ_OK) return status;
  for (const CallValue& value : values) writeValue(out, value, side);
  return HQ_OK;
}

Status readValues(ByteReader& in, uint32_t count, ValueSide side, std::vector<CallValue>* out) {
  // The bound comes before assign, which makes room for the whole count at once.
  if (count > kMaxValues) return HQ_E_RUX_COUNT;
  out->assign(count, CallValue{});
  for (CallValue& value : *out)
    if (Status status = readValue(in, side, &value); status != HQ_OK) return status;
  return HQ_OK;
}

}  // namespace hq::wire
