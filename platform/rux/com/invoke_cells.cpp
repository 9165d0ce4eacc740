/*
 * Converts the arguments of one COM method call into runtime values and its results back. take()
 * comes first and matches the kinds before it fills a cell; the invoke stub then writes its
 * results into rooms_, where the output cells point, and answer() moves them on through
 * comOutputs_. The four arrays share one index, the parameter's position. What an input cell or a
 * room still holds at the end is freed by the destructor through the call's context, so that
 * context must outlive the object.
 */
#include "platform/rux/com/invoke_cells.h"

#include "hq/com/com_safearray.h"
#include "platform/rux/com/convert_inputs.h"
#include "platform/rux/com/convert_values.h"
#include "platform/rux/com/reference_object.h"

namespace hq::rux {

// freeRoom() knows input kinds only. An output kind is its input kind plus RUX_ARG_OUT_OFFSET, and
// an input's pointer is first copied into a temporary room. count_ stays 0 until take() has
// matched the kinds, so a mismatch leaves nothing to free here.
ComCallCells::~ComCallCells() {
  for (uint16_t i = 0; i < count_; ++i) {
    ArgCell& cell = cells_[i];
    if (ruxArgIsOutput(cell.kind)) {
      freeRoom(cell.kind - RUX_ARG_OUT_OFFSET, &rooms_[i]);
    } else {
      Room input{};
      if (cell.kind == RUX_ARG_STRING) input.string = cell.value.string;
      if (cell.kind == RUX_ARG_ARRAY) input.array = cell.value.array;
      if (cell.kind == RUX_ARG_INTERFACE) input.itf = cell.value.itf;
      freeRoom(cell.kind, &input);
    }
  }
}

// Numbers, flags and UUIDs own nothing and are just cleared with the room.
void ComCallCells::freeRoom(uint32_t kind, Room* room) {
  if (kind == RUX_ARG_STRING && room->string) ctx_->ctxOps->freeString(ctx_, 1, room->string);
  if (kind == RUX_ARG_ARRAY && room->array)
    ctx_->ctxOps->freeArray(ctx_, 1, 1, room->array->type, 0, room->array);
  if (kind == RUX_ARG_INTERFACE && room->itf) room->itf->release(ctx_, nullptr);
  *room = Room{};
}

Status ComCallCells::take(const RuxMethodDesc& method, const CallRecord& com,
                          std::u16string* why) {
  // A null cell array is accepted only when the call has no arguments.
  if (com.argCount != method.paramCount() || (com.argCount && !com.cells))
    return HQ_E_INVALID_ARG;
  // input() and output() treat a kind they do not name as an interface, so an unknown kind let
  // through here would have its value used as an object pointer.
  for (uint16_t i = 0; i < com.argCount; ++i)
    if (com.cells[i].kind != method.params[i].kind || !ruxArgIsKnown(method.params[i].kind))
      return HQ_E_INVALID_ARG;
  // Every cell is laid out (outputs with their room) before any input is converted, so a refused
  // input still leaves each of the caller's outputs known and the made values freed.
  count_ = com.argCount;
  for (uint16_t i = 0; i < count_; ++i) {
    const RuxParamDesc& param = method.params[i];
    ArgCell& cell = cells_[i];
    cell.kind = param.kind;
    cell.direction = param.direction();
    elements_[i] = param.element;
    if (!ruxArgIsOutput(param.kind)) continue;
    // A null pointer from the caller is allowed: answer() skips it, and the value the stub made
    // stays in the room for the destructor.
    comOutputs_[i] = com.cells[i].value.out;
    cell.value.out = &rooms_[i];
  }
  for (uint16_t i = 0; i < count_; ++i) {
    if (ruxArgIsOutput(cells_[i].kind)) continue;
    // Inputs converted before the refused one stay in their cells and go with the destructor; the
    // later ones still hold null.
    if (Status status = input(method.params[i], com.cells[i], &cells_[i], why); status != HQ_OK)
      return status;
  }
  return HQ_OK;
}

Status ComCallCells::input(const RuxParamDesc& param, const ArgCell& com, ArgCell* cell,
                           std::u16string* why) {
  switch (param.kind) {
    // Any nonzero byte becomes exactly 1.
    case RUX_ARG_BOOL: cell->value.flag = com.value.flag ? 1 : 0; return HQ_OK;
    case RUX_ARG_I32: cell->value.i32 = com.value.i32; return HQ_OK;
    case RUX_ARG_I64: cell->value.i64 = *static_cast<const int64_t*>(com.value.out); return HQ_OK;
    case RUX_ARG_UUID:
      return ruxUuidOfText(*static_cast<com::BSTR*>(com.value.out), &cell->value.uuid, why);
    case RUX_ARG_STRING:
      return ruxStringOfBstr(ctx_, static_cast<com::BSTR>(com.value.out), &cell->value.string);
    case RUX_ARG_ARRAY:
      return ruxArrayOfSafeArray(ctx_, param.element, static_cast<com::SAFEARRAY*>(com.value.out),
                                 &cell->value.array, why);
    default: {  // RUX_ARG_INTERFACE: a reference object's reference, with a use for the call
      RuxInterface* itf = nullptr;
      if (ComReferenceObject::referenceOf(static_cast<com::IUnknown*>(com.value.out), &itf) !=
          HQ_OK) {
        *why = comRefusalText(HQ_E_COM_VALUE, u"an interface argument is not an object a call "
                                              u"of this process returned");
        return HQ_E_COM_VALUE;
      }
      // referenceOf() lends the pointer without a use, so one is added here and dropped by
      // freeRoom(). A null argument passes as a null interface.
      if (itf) itf->addRef(ctx_, nullptr);
      cell->value.itf = itf;
      return HQ_OK;
    }
  }
}

// All outputs arrive or none does. With outputs at 0 and 2 and a failure at 2, the value already
// handed over at 0 is freed, position 1 is skipped because an input has no caller pointer, and
// then every output is emptied.
Status ComCallCells::answer(std::u16string* why) {
  for (uint16_t i = 0; i < count_; ++i) {
    if (!ruxArgIsOutput(cells_[i].kind) || !comOutputs_[i]) continue;
    Status status = output(cells_[i].kind, elements_[i], &rooms_[i], comOutputs_[i], why);
    if (status == HQ_OK) continue;
    // Freeing must come before clearOutputs(), which overwrites the pointers and would lose the
    // values behind them.
    for (uint16_t done = 0; done < i; ++done) dropOutput(done);
    clearOutputs();
    return status;
  }
  return HQ_OK;
}

// Converts the room's value into the caller's location; what the caller now holds leaves the
// room, so the cells free only what was not handed on.
Status ComCallCells::output(uint32_t kind, uint32_t element, Room* room, void* to,
                            std::u16string* why) {
  switch (kind) {
    case RUX_ARG_BOOL_OUT:
      *static_cast<com::VARIANT_BOOL*>(to) = room->flag ? com::VARIANT_TRUE : com::VARIANT_FALSE;
      return HQ_OK;
    case RUX_ARG_I32_OUT: *static_cast<com::LONG*>(to) = room->i32; return HQ_OK;
    case RUX_ARG_DOUBLE_OUT: *static_cast<double*>(to) = room->real; return HQ_OK;
    case RUX_ARG_UUID_OUT: return comUuidToBstr(room->uuid, static_cast<com::BSTR*>(to));
    case RUX_ARG_STRING_OUT: return comTextToBstr(room->string, static_cast<com::BSTR*>(to));
    case RUX_ARG_ARRAY_OUT: {
      Status status = comArrayToSafeArray(element, room->array, static_cast<com::SAFEARRAY**>(to));
      if (status == HQ_E_COM_VALUE)
        *why = comRefusalText(status, u"an output array has no COM form");
      return status;
    }
    default: {  // RUX_ARG_INTERFACE_OUT: the callee's use goes to the reference object
      auto** object = static_cast<com::IUnknown**>(to);
      *object = nullptr;
      if (!room->itf) return HQ_OK;
      *object = ComReferenceObject::make(room->itf, contexts_);
      if (!*object) return HQ_E_NOMEM;
      // The room gives up its use only once the object exists. If make() fails, the room still
      // holds it and the destructor releases it.
      room->itf = nullptr;
      return HQ_OK;
    }
  }
}

// Frees what answer() put in the caller's location `i`.
void ComCallCells::dropOutput(uint16_t i) {
  void* to = comOutputs_[i];
  if (!to) return;
  switch (cells_[i].kind) {
    case RUX_ARG_STRING_OUT:
    case RUX_ARG_UUID_OUT: com::SysFreeString(*static_cast<com::BSTR*>(to)); return;
    case RUX_ARG_ARRAY_OUT: com::SafeArrayDestroy(*static_cast<com::SAFEARRAY**>(to)); return;
    case RUX_ARG_INTERFACE_OUT:
      if (auto* object = *static_cast<com::IUnknown**>(to)) object->Release();
      return;
    default: return;
  }
}

// Overwrites without freeing, so the caller's locations must hold nothing owned at this point.
// Running it twice, as after a failed answer(), just writes the same empty values again.
void ComCallCells::clearOutputs() {
  for (uint16_t i = 0; i < count_; ++i) {
    void* to = comOutputs_[i];
    if (!to) continue;
    switch (cells_[i].kind) {
      case RUX_ARG_BOOL_OUT: *static_cast<com::VARIANT_BOOL*>(to) = com::VARIANT_FALSE; break;
      case RUX_ARG_I32_OUT: *static_cast<com::LONG*>(to) = 0; break;
      case RUX_ARG_DOUBLE_OUT: *static_cast<double*>(to) = 0; break;
      case RUX_ARG_STRING_OUT:
      case RUX_ARG_UUID_OUT: *static_cast<com::BSTR*>(to) = nullptr; break;
      case RUX_ARG_ARRAY_OUT: *static_cast<com::SAFEARRAY**>(to) = nullptr; break;
      case RUX_ARG_INTERFACE_OUT: *static_cast<com::IUnknown**>(to) = nullptr; break;
      default: break;
    }
  }
}

}  // namespace hq::rux
