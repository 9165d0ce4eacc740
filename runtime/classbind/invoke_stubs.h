// The invoke stubs of a described class: how the runtime calls a method from a call record.
// Entry 0 adds a use of the record's component reference, entry 1 drops one, entry 2 + s calls
// slot s through the class's dispatch; a slot described without a stub has an empty entry.
//
// Every stub checks that the record names its method with cells of the described kinds, holds
// the component reference for the call (unless its slot says not to), names the method
// descriptor, copies the cells and stores the skeleton's status in the record, or the exception
// a failure raises. Its variant adds the hold of interface arguments or, through the class's
// `Hooks` (static activityBegin and activityEnd), the accounting of the calling session.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "hq/rux.h"
#include "hq/rux_arg.h"
#include "runtime/classbind/class_slots.h"
#include "runtime/clock/clock.h"
#include "runtime/rux/comp_ref_use.h"

namespace hq {

using RuxStub = void (*)(CallRecord* record, CallCtx* ctx);

// Entries 0 and 1 of every class's table.
void ruxStubAddRef(CallRecord* record, CallCtx* ctx);
void ruxStubRelease(CallRecord* record, CallCtx* ctx);

// A method fails with the status of an exception its interface declares to raise it: the caller
// of a marshalled call gets the exception (its id and code, its message's text), an in-process
// caller the status itself.
Status ruxRaiseDeclared(const RuxClassDesc& cls, const CallRecord* record, CallCtx* ctx,
                        uint32_t slot, Status status);

// `Hooks::slots()` is the dispatch the stubs reach.
template <const RuxClassDesc& Cls, class Hooks>
class RuxInvokeStubs {
 public:
  static constexpr size_t kCount = Cls.methods.size() + 2;

  static constexpr std::array<RuxStub, kCount> table() {
    return make(std::make_index_sequence<Cls.methods.size()>{});
  }

 private:
  using Descriptors = RuxDescriptorTable<Cls>;

  // Whether the record names `Slot` and carries one cell of the described kind per parameter.
  template <uint32_t Slot>
  static const RuxMethodDescriptor* descriptorOf(const CallRecord* record) {
    if (record->interfaceIndex < 0 || record->methodIndex < 0) return nullptr;
    const RuxMethodDescriptor* d = Descriptors::at(static_cast<size_t>(record->interfaceIndex),
                                                   static_cast<uint16_t>(record->methodIndex));
    constexpr const RuxMethodDesc& m = Cls.methods[Slot];
    if (!d || d->slot != static_cast<int16_t>(Slot) || record->argCount != m.paramCount())
      return nullptr;
    for (size_t i = 0; i < m.paramCount(); ++i)
      if (record->cells[i].kind != m.params[i].kind) return nullptr;
    return d;
  }

  // Interface arguments arrive as the runtime hands them, proxies of a caller's objects or
  // in-process references, each good for the call. The stub holds a use of every one across the
  // call, so that a release the caller sends meanwhile cannot end it under the method; the method
  // adds its own use for what it keeps.
  template <uint32_t Slot>
  static void holdInterfaces(ArgCell* cells, CallCtx* ctx, bool hold) {
    constexpr const RuxMethodDesc& m = Cls.methods[Slot];
    for (size_t i = 0; i < m.paramCount(); ++i) {
      if (m.params[i].kind != RUX_ARG_INTERFACE || !cells[i].value.itf) continue;
      if (hold) cells[i].value.itf->addRef(ctx, nullptr);
      else cells[i].value.itf->release(ctx, nullptr);
    }
  }

  // The call itself: the component held, the descriptor named, the cells copied. An interface
  // result goes back as the method stored it, with the use the method gave it: the runtime hands
  // it to the caller.
  template <uint32_t Slot>
  static Status call(CallRecord* record, CallCtx* ctx, const RuxMethodDescriptor* d) {
    static constexpr const RuxMethodDesc& m = Cls.methods[Slot];
    CompRef* ref = record->compRef;
    constexpr bool kHold = m.stub != RuxStubVariant::kNoHold;
    if (kHold) ref->useCount.fetch_add(1);
    ctx->methodDescriptor = d;
    ArgCell cells[kRuxMaxParams + 1];
    std::copy_n(record->cells, m.paramCount(), cells);
    if constexpr (m.stub == RuxStubVariant::kInterfaceArgument)
      holdInterfaces<Slot>(cells, ctx, true);
    Status status = Hooks::slots()->dispatch(ref, ctx, Slot, d, cells);
    if constexpr (m.stub == RuxStubVariant::kInterfaceArgument)
      holdInterfaces<Slot>(cells, ctx, false);
    if (kHold) hqRuxDropCompRefUse(ctx, ref);
    return status;
  }

  template <uint32_t Slot>
  static void stub(CallRecord* record, CallCtx* ctx) {
    const RuxMethodDescriptor* d = descriptorOf<Slot>(record);
    if (!d) {
      record->result = HQ_E_INVALID_ARG;
      return;
    }
    if constexpr (Cls.methods[Slot].stub == RuxStubVariant::kActivity) {
      double start = hqTimeNowAdj();
      if (!Hooks::activityBegin(ctx, start, &record->result)) return;
      record->result = ruxRaiseDeclared(Cls, record, ctx, Slot, call<Slot>(record, ctx, d));
      Hooks::activityEnd(ctx, start, hqTimeNowAdj());
    } else {
      record->result = ruxRaiseDeclared(Cls, record, ctx, Slot, call<Slot>(record, ctx, d));
    }
  }

  template <size_t S>
  static constexpr RuxStub entry() {
    if constexpr (Cls.methods[S].stub == RuxStubVariant::kNone) return nullptr;
    else return &stub<S>;
  }

  template <size_t... S>
  static constexpr std::array<RuxStub, kCount> make(std::index_sequence<S...>) {
    return {ruxStubAddRef, ruxStubRelease, entry<S>()...};
  }
};

// Runs the stub of `slot` from a class's table; a slot without one is refused.
template <size_t N>
void ruxInvokeSlot(const std::array<RuxStub, N>& stubs, size_t slot, CallRecord* record,
                   CallCtx* ctx) {
  RuxStub stub = slot + 2 < N ? stubs[slot + 2] : nullptr;
  if (!stub) {
    record->result = HQ_E_RUX_NO_METHOD;
    return;
  }
  stub(record, ctx);
}

}  // namespace hq
