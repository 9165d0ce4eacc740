/*
 * Carries the arguments of one served call from wire values to runtime cells and back. take checks
 * each value against the method's description and either builds an input or points the cell at a
 * room for the callee's output. After the call, answer copies the rooms into the reply and adds
 * the error or exception text from the context. The destructor then frees inputs and outputs
 * alike, so the reply must hold copies or uses of its own. References cross in both directions
 * through the session and the connection's export table.
 */
#include "platform/rux/serving/call_cells.h"

#include <cstring>
#include <new>

#include "platform/rux/serving/interface_object.h"
#include "platform/rux/serving/remote_reference.h"
#include "platform/rux/serving/served_object.h"

namespace hq::rux {

namespace {

// Keeps null apart from empty: a null string gives no value, an empty one a present text of length
// 0.
std::optional<std::u16string> optionalText(const RuxString* string) {
  if (!string) return std::nullopt;
  return std::u16string(string->text(), string->units());
}

// The word is the address of a UTF-16 text that ends at its first zero unit, or 0 for none.
std::optional<std::u16string> optionalText(uint64_t word) {
  if (!word) return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t*>(word));
}

// A runtime array as the wire carries it; an element kind the wire does not carry is refused.
Status elementsOf(const RuxArray* array, std::optional<wire::WireElements>* out) {
  // A null array leaves *out without a value, which the peer can tell from an array of no
  // elements.
  if (!array) return HQ_OK;
  switch (array->type) {
    case RUX_ARRAY_STRING: {
      std::vector<std::u16string> texts;
      // The wire's list holds plain texts, so a null string among the elements travels as an empty
      // one.
      for (uint64_t i = 0; i < array->count; ++i)
        texts.push_back(optionalText(array->strings()[i]).value_or(u""));
      *out = std::move(texts);
      return HQ_OK;
    }
    case RUX_ARRAY_UUID:
      *out = std::vector<RuxUuid>(array->uuids(), array->uuids() + array->count);
      return HQ_OK;
    case RUX_ARRAY_DATE_TIME: {
      const auto* values = static_cast<const double*>(array->elements);
      *out = std::vector<double>(values, values + array->count);
      return HQ_OK;
    }
    case RUX_ARRAY_I32: {
      const auto* values = static_cast<const int32_t*>(array->elements);
      *out = std::vector<int32_t>(values, values + array->count);
      return HQ_OK;
    }
    case RUX_ARRAY_LOG_CONFIG: {
      std::vector<wire::LogConfigPair> pairs;
      for (uint64_t i = 0; i < array->count; ++i) {
        const RuxLogConfigEntry& entry = array->logConfig()[i];
        // As with string arrays, a null logger or level becomes an empty text.
        pairs.push_back({optionalText(entry.logger).value_or(u""), optionalText(entry.level).value_or(u"")});
      }
      *out = std::move(pairs);
      return HQ_OK;
    }
    default:
      return HQ_E_RUX_VALUE_KIND;
  }
}

}  // namespace

CallCells::CallCells(CallCtx* ctx, const std::shared_ptr<ServedSession>& session,
                     transport::RemoteConnection& connection)
    : ctx_(ctx), session_(session), connection_(connection) {}

CallCells::~CallCells() {
  // count_ covers just the cells take has reached, including one whose making failed halfway.
  for (uint16_t i = 0; i < count_; ++i) {
    const ArgCell& cell = cells_[i];
    // An output kind is the matching input kind plus RUX_ARG_OUT_OFFSET; taking the offset off
    // lets one release serve both.
    if (ruxArgIsOutput(cell.kind)) release(cell.kind - RUX_ARG_OUT_OFFSET, rooms_[i]);
    else release(cell.kind, Room{.itf = cell.value.itf});
  }
}

// Kinds other than these three own nothing, and a null pointer is passed over, so an output the
// callee never stored needs no special case.
void CallCells::release(uint32_t kind, const Room& value) {
  if (kind == RUX_ARG_STRING && value.string) ctx_->ctxOps->freeString(ctx_, 1, value.string);
  if (kind == RUX_ARG_ARRAY && value.array)
    ctx_->ctxOps->freeArray(ctx_, 1, 1, value.array->type, 0, value.array);
  if (kind == RUX_ARG_INTERFACE && value.itf) value.itf->release(ctx_, nullptr);
}

Status CallCells::take(const RuxMethodDesc& method, const std::vector<wire::CallValue>& args) {
  // The numbers must agree before the loop, which indexes the method's parameters by the position
  // of the value.
  if (args.size() != method.paramCount()) return HQ_E_RUX_VALUE_KIND;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].kind != method.params[i].kind) return HQ_E_RUX_VALUE_KIND;
    ArgCell& cell = cells_[i];
    cell.kind = args[i].kind;
    cell.direction = method.params[i].direction();
    count_ = static_cast<uint16_t>(i + 1);  // from here on the cell is freed with the others
    // The cell points into this object's own rooms_, so the object must stay in place until answer
    // has read them; it cannot be copied.
    if (ruxArgIsOutput(cell.kind)) cell.value.out = &rooms_[i];
    else if (Status status = input(method.params[i], args[i], &cell); status != HQ_OK)
      return status;
  }
  return HQ_OK;
}

// The data must hold the alternative that belongs to the value's kind, since std::get throws on
// another one.
Status CallCells::input(const RuxParamDesc& param, const wire::CallValue& value, ArgCell* cell) {
  const wire::WireData& data = value.data;
  switch (value.kind) {
    case RUX_ARG_BOOL: cell->value.flag = std::get<bool>(data) ? 1 : 0; return HQ_OK;
    case RUX_ARG_I32: cell->value.i32 = std::get<int32_t>(data); return HQ_OK;
    case RUX_ARG_I64: cell->value.i64 = std::get<int64_t>(data); return HQ_OK;
    case RUX_ARG_UUID: cell->value.uuid = std::get<RuxUuid>(data); return HQ_OK;
    case RUX_ARG_STRING:
      return string(std::get<std::optional<std::u16string>>(data), &cell->value.string);
    case RUX_ARG_ARRAY:
      return array(param.element, std::get<std::optional<wire::WireElements>>(data),
                   &cell->value.array);
    case RUX_ARG_INTERFACE: return reference(std::get<wire::WireRef>(data), &cell->value.itf);
    default: return HQ_E_RUX_VALUE_KIND;
  }
}

Status CallCells::string(const std::optional<std::u16string>& text, RuxString** out) {
  // No text leaves *out as it was, which is null because the cells start zeroed; an empty text
  // still makes a string.
  if (!text) return HQ_OK;
  Status status = ctx_->ctxOps->newString(ctx_, 1, static_cast<uint32_t>(text->size()), out);
  if (status == HQ_OK) std::memcpy((*out)->text(), text->data(), text->size() * sizeof(char16_t));
  return status;
}

// *out is set as soon as the array exists, so when a later string fails, the array and the strings
// already in it are left to the destructor.
Status CallCells::array(uint32_t element, const std::optional<wire::WireElements>& elements,
                        RuxArray** out) {
  if (!elements) return HQ_OK;
  // take compared only the argument kinds; this compares the element kind with the one the
  // parameter declares.
  if (wire::elementKindOf(*elements) != element) return HQ_E_RUX_VALUE_KIND;
  size_t count = std::visit([](const auto& list) { return list.size(); }, *elements);
  if (Status status = ctx_->ctxOps->newArray(ctx_, 1, element, 0, count, out); status != HQ_OK)
    return status;
  RuxArray* made = *out;
  // Leaves before the copies below, because an empty vector's data() may be null and memcpy must
  // not be given a null pointer.
  if (count == 0) return HQ_OK;
  if (const auto* texts = std::get_if<std::vector<std::u16string>>(&*elements)) {
    for (size_t i = 0; i < count; ++i)
      if (Status status = string((*texts)[i], &made->strings()[i]); status != HQ_OK) return status;
  } else if (const auto* uuids = std::get_if<std::vector<RuxUuid>>(&*elements)) {
    std::memcpy(made->elements, uuids->data(), count * sizeof(RuxUuid));
  } else if (const auto* pairs = std::get_if<std::vector<wire::LogConfigPair>>(&*elements)) {
    for (size_t i = 0; i < count; ++i) {
      RuxLogConfigEntry& entry = made->logConfig()[i];
      if (Status status = string((*pairs)[i].logger, &entry.logger); status != HQ_OK) return status;
      if (Status status = string((*pairs)[i].level, &entry.level); status != HQ_OK) return status;
    }
  } else if (const auto* numbers = std::get_if<std::vector<int32_t>>(&*elements)) {
    std::memcpy(made->elements, numbers->data(), count * sizeof(int32_t));
  } else {
    // Doubles are the one alternative left; std::get would throw if the variant gained another
    // without a branch here.
    const auto& values = std::get<std::vector<double>>(*elements);
    std::memcpy(made->elements, values.data(), count * sizeof(double));
  }
  return HQ_OK;
}

// A reference the peer exported becomes a proxy holding the use it handed over; one this side
// exported and the peer hands back becomes the runtime reference it stands for.
Status CallCells::reference(const wire::WireRef& ref, RuxInterface** out) {
  // Export id 0 stands for a null reference and leaves *out null.
  if (ref.exportId == 0) return HQ_OK;
  if (ref.origin == wire::kRefSenderExport) {
    *out = RemoteReference::make(session_->remoteSide(), ref);
    return *out ? HQ_OK : HQ_E_NOMEM;
  }
  RuxUuid iid;
  auto* object = dynamic_cast<ServedObject*>(connection_.exported(ref.exportId, &iid).get());
  // The id must name a ServedObject exported under the very interface the peer states; a known id
  // with another interface is refused too.
  if (!object || !(iid == ref.iid)) return HQ_E_RUX_UNKNOWN_EXPORT;
  return object->reference(ctx_, out);
}

// Call this once the callee is done and before the cells go, as it reads the rooms and the
// context's texts.
Status CallCells::answer(const RuxMethodDesc& method, uint32_t result, wire::Reply* reply) {
  reply->status = result;
  // Outputs are converted whatever the result was, so a failed call also sends what its rooms
  // hold.
  for (uint16_t i = 0; i < count_; ++i) {
    if (!ruxArgIsOutput(cells_[i].kind)) continue;
    wire::CallValue& value = reply->outputs.emplace_back();
    // An output that cannot be sent ends the work here, with the reply only partly filled.
    if (Status status = output(method.params[i], rooms_[i], &value); status != HQ_OK)
      return status;
  }
  if (result != wire::kExceptionStatus) {
    if (result != HQ_OK) reply->errorText = optionalText(ctx_->exceptionText);
    return HQ_OK;
  }
  // The exception record starts with the id's bytes, and the code is read from byte 16 on. Copying
  // with memcpy avoids any demand on the record's alignment.
  std::memcpy(reply->exceptionId.bytes, ctx_->exceptionRecord, sizeof reply->exceptionId.bytes);
  std::memcpy(&reply->exceptionCode, ctx_->exceptionRecord + 16, sizeof reply->exceptionCode);
  reply->exceptionText = optionalText(ctx_->exceptionText);
  return HQ_OK;
}

// Texts and arrays are copied into the value, and the room keeps its own for the destructor to
// free.
Status CallCells::output(const RuxParamDesc& param, const Room& room, wire::CallValue* value) {
  value->kind = param.kind;
  switch (param.kind) {
    case RUX_ARG_BOOL_OUT: value->data = room.flag != 0; return HQ_OK;
    case RUX_ARG_I32_OUT: value->data = room.i32; return HQ_OK;
    case RUX_ARG_DOUBLE_OUT: value->data = room.real; return HQ_OK;
    case RUX_ARG_UUID_OUT: value->data = room.uuid; return HQ_OK;
    case RUX_ARG_STRING_OUT: value->data = optionalText(room.string); return HQ_OK;
    case RUX_ARG_ARRAY_OUT: {
      std::optional<wire::WireElements> elements;
      // When the element kind is refused, the value is stored without elements and the status
      // tells the caller.
      Status status = elementsOf(room.array, &elements);
      value->data = std::move(elements);
      return status;
    }
    case RUX_ARG_INTERFACE_OUT: {
      wire::WireRef ref;
      Status status = exported(param, room.itf, &ref);
      value->data = ref;
      return status;
    }
    default: return HQ_E_RUX_VALUE_KIND;
  }
}

// A proxy of this connection goes back as the peer's own reference; anything else is exported
// with a use of its own (the cells drop the callee's), a runtime class's reference under the
// interface it stands for, so the peer can call it.
Status CallCells::exported(const RuxParamDesc& param, RuxInterface* itf, wire::WireRef* ref) {
  if (!itf) return HQ_OK;
  auto* proxy = dynamic_cast<RemoteReference*>(itf);
  // A proxy that belongs to another connection fails this comparison and is exported below like
  // any other object.
  if (proxy && proxy->link() == session_->link().get()) {
    *ref = proxy->ref();
    // The origin is told from the sender's side: the peer, as receiver of the reply, finds the id
    // in its own export table.
    ref->origin = wire::kRefReceiverExport;
    return HQ_OK;
  }
  // The use is taken before the wrapper is made, so the export still holds the object after the
  // destructor has released the room's use.
  itf->addRef(ctx_, nullptr);
  auto object = std::make_shared<InterfaceObject>(session_, itf);
  const RuxUuid* runtimeIid = InterfaceObject::runtimeIid(itf);
  // The runtime class's own interface id comes first, then the one the parameter declares, and an
  // all-zero id when neither is known.
  RuxUuid iid = runtimeIid ? *runtimeIid : param.declared ? *param.declared : RuxUuid{};
  return connection_.exportObject(object, iid, ref);
}

}  // namespace hq::rux
