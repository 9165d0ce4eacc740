// The COM method stub: the one shape every interface method of a COM wrapper has. It packs the
// caller's arguments into argument cells in their COM form, builds the call record and the call
// request on its own stack and makes one call into the host, whose invoker runs the class's
// invoke stub of the method in the engine's execution context while this thread waits. The stub
// converts nothing but the boolean, allocates nothing and frees nothing: the invoker converts
// cells and outputs, maps the status and sets the error information.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

#include "hq/rux_class_desc.h"
#include "hq/rux_com.h"
#include "runtime/com/com_arg_types.h"
#include "runtime/frame/module_frame.h"

namespace hq {

// The sink index a COM caller's calls carry in their call record.
inline constexpr int16_t kComCallSinkIndex = 4;

// Where a stub keeps what a cell points at: its own copy of a UUID text or a 64-bit integer.
union ComStubCopy {
  com::BSTR text;
  com::LONGLONG number;
};

// The cell of one argument in its COM form: a boolean as the byte 1 or 0; a UUID text and a
// 64-bit integer as the address of the stub's copy; everything else (outputs: the caller's
// pointers) as passed.
template <uint32_t Kind>
ArgCell comStubCell(ComArgType<Kind> value, ComStubCopy& copy) {
  ArgCell cell;
  cell.kind = Kind;
  cell.direction = ruxArgIsOutput(Kind) ? RUX_DIR_OUT : RUX_DIR_IN;
  if constexpr (Kind == RUX_ARG_BOOL) {
    cell.value.flag = value != 0 ? 1 : 0;
  } else if constexpr (Kind == RUX_ARG_I32) {
    cell.value.i32 = value;
  } else if constexpr (Kind == RUX_ARG_UUID) {
    copy.text = value;
    cell.value.out = &copy.text;
  } else if constexpr (Kind == RUX_ARG_I64) {
    copy.number = value;
    cell.value.out = &copy.number;
  } else {
    cell.value.out = static_cast<void*>(value);
  }
  return cell;
}

// Method `Position` (interface order, the earlier version's first) of incoming row `Row` of
// class `Cls`, called through the wrapper `wrapper` whose fields are `fields`. The argument
// types are checked at compile time against the described kinds. Answers the HRESULT the
// invoker wrote.
template <const RuxClassDesc& Cls, size_t Row, size_t Position, class... Args>
com::HRESULT comMethodStub(ComWrapperFields* fields, com::IUnknown* wrapper, Args... args) {
  constexpr RuxEntryDesc kEntry = ruxEntryAt(Cls, Row, Position);
  static_assert(kEntry.index != 0, "no method at this position of the row");
  constexpr const RuxMethodDesc& kMethod = Cls.methods[kEntry.slot];
  constexpr size_t kCount = sizeof...(Args);
  static_assert(kCount == kMethod.paramCount(), "the arguments are not the described ones");

  std::array<ArgCell, kCount> cells{};
  std::array<ComStubCopy, kCount> copies{};
  [&]<size_t... I>(std::index_sequence<I...>) {
    static_assert((std::is_same_v<Args, ComArgType<kMethod.params[I].kind>> && ...),
                  "an argument's type is not its kind's COM type");
    ((cells[I] = comStubCell<kMethod.params[I].kind>(args, copies[I])), ...);
  }(std::make_index_sequence<kCount>{});

  ComBinding* binding = fields->inner->binding;
  CallRecord record;
  record.compRef = binding->compRef;
  record.interfaceIndex = static_cast<int16_t>(Row);
  record.methodIndex = static_cast<int16_t>(kEntry.index);
  record.sinkIndex = kComCallSinkIndex;
  record.argCount = static_cast<uint16_t>(kCount);
  record.cells = kCount ? cells.data() : nullptr;

  ComCallRequest request;
  request.compRef = binding->compRef;
  request.record = &record;
  request.wrapper = wrapper;
  request.descriptor = RuxDescriptorTable<Cls>::at(Row, kEntry.index);
  request.method = &kMethod;
  request.slot = kEntry.slot;

  uint32_t result = static_cast<uint32_t>(com::E_UNEXPECTED);
  if (hqKernel)
    hqKernel->invokeCall(binding->engine->execContext(), &request, &result, 0, 0);
  return static_cast<com::HRESULT>(result);
}

}  // namespace hq
