// Every stub is made from the class description: it checks that the record names its method
// with cells of the described kinds, holds the component reference for the call (but slot 5's),
// names the method descriptor, copies the cells (a UUID into the stub's own copy) and stores the
// skeleton's status in the record, or the exception a failure raises. Its variant adds the hold
// of interface arguments or the session's activity accounting.
#include "hatcher/class/invoke_stubs.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "hatcher/class/class_slots.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/class/stub_activity.h"
#include "runtime/clock/clock.h"
#include "runtime/rux/comp_ref_use.h"

namespace hq {
namespace {

ShtcSlots* dispatchTo = nullptr;

ShtcSlots* slots() { return dispatchTo ? dispatchTo : shtcClassSlots(); }

void addRef(CallRecord* record, CallCtx*) {
  uint64_t now = record->compRef->useCount.fetch_add(1) + 1;
  if (record->cells && record->cells[0].value.out)
    *static_cast<uint32_t*>(record->cells[0].value.out) = static_cast<uint32_t>(now);
  record->result = HQ_OK;
}

void release(CallRecord* record, CallCtx* ctx) {
  CompRef* ref = record->compRef;
  uint64_t now = ref->useCount.fetch_sub(1) - 1;
  if (record->cells && record->cells[0].value.out)
    *static_cast<uint32_t*>(record->cells[0].value.out) = static_cast<uint32_t>(now);
  record->result = now ? HQ_OK : ctx->objOps->destroyCompRef(ctx, ref);
}

// Whether the record names `slot` and carries one cell of the described kind per parameter.
const RuxMethodDescriptor* descriptorOf(const CallRecord* record, uint32_t slot) {
  if (record->interfaceIndex < 0 || record->methodIndex < 0) return nullptr;
  const RuxMethodDescriptor* d = ShtcDescriptors::at(
      static_cast<size_t>(record->interfaceIndex), static_cast<uint16_t>(record->methodIndex));
  const RuxMethodDesc& m = kServerHatcherClass.methods[slot];
  if (!d || d->slot != static_cast<int16_t>(slot) || record->argCount != m.paramCount())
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
void holdInterfaces(ArgCell* cells, CallCtx* ctx, bool hold) {
  constexpr const RuxMethodDesc& m = kServerHatcherClass.methods[Slot];
  for (size_t i = 0; i < m.paramCount(); ++i) {
    if (m.params[i].kind != RUX_ARG_INTERFACE || !cells[i].value.itf) continue;
    if (hold) cells[i].value.itf->addRef(ctx, nullptr);
    else cells[i].value.itf->release(ctx, nullptr);
  }
}

// The call itself: the component held (but by slot 5), the descriptor named, the cells copied.
// An interface result goes back as the method stored it, with the use the method gave it: the
// runtime hands it to the caller.
template <uint32_t Slot>
Status call(CallRecord* record, CallCtx* ctx, const RuxMethodDescriptor* d) {
  static constexpr const RuxMethodDesc& m = kServerHatcherClass.methods[Slot];
  CompRef* ref = record->compRef;
  constexpr bool kHold = m.stub != RuxStubVariant::kNoHold;
  if (kHold) ref->useCount.fetch_add(1);
  ctx->methodDescriptor = d;
  ArgCell cells[kRuxMaxParams + 1];
  std::copy_n(record->cells, m.paramCount(), cells);
  if constexpr (m.stub == RuxStubVariant::kInterfaceArgument) holdInterfaces<Slot>(cells, ctx, true);
  Status status = slots()->dispatch(ref, ctx, Slot, d, cells);
  if constexpr (m.stub == RuxStubVariant::kInterfaceArgument) holdInterfaces<Slot>(cells, ctx, false);
  if (kHold) hqRuxDropCompRefUse(ctx, ref);
  return status;
}

// A method fails with the status of an exception its interface declares to raise it: the caller
// of a marshalled call gets the exception (its id and code, its message's text), an in-process
// caller the status itself.
Status raiseDeclared(const CallRecord* record, CallCtx* ctx, uint32_t slot, Status status) {
  const RuxExceptionDesc* raised = ruxExceptionRaised(
      kServerHatcherClass, static_cast<size_t>(record->interfaceIndex), static_cast<int>(slot),
      status);
  if (!raised) return status;
  std::memcpy(ctx->exceptionRecord, raised->id.bytes, sizeof raised->id.bytes);
  std::memcpy(ctx->exceptionRecord + sizeof raised->id.bytes, &raised->code, sizeof raised->code);
  const StatusRow* message = statusRowFind(status);
  ctx->exceptionText = message ? reinterpret_cast<uint64_t>(message->text) : 0;
  return ctx->callStatus->raiseException(ctx, 0xFFFFFFFF);
}

template <uint32_t Slot>
void stub(CallRecord* record, CallCtx* ctx) {
  const RuxMethodDescriptor* d = descriptorOf(record, Slot);
  if (!d) {
    record->result = HQ_E_INVALID_ARG;
    return;
  }
  if constexpr (kServerHatcherClass.methods[Slot].stub == RuxStubVariant::kActivity) {
    double start = hqTimeNowAdj();
    if (!shtcActivityBegin(ctx, start, &record->result)) return;
    record->result = raiseDeclared(record, ctx, Slot, call<Slot>(record, ctx, d));
    shtcActivityEnd(ctx, start, hqTimeNowAdj());
  } else {
    record->result = raiseDeclared(record, ctx, Slot, call<Slot>(record, ctx, d));
  }
}

template <size_t... S>
constexpr std::array<ShtcStub, kShtcStubCount> make(std::index_sequence<S...>) {
  std::array<ShtcStub, kShtcStubCount> table{addRef, release, stub<S>...};
  table[2 + 8] = nullptr;  // StartServer
  return table;
}

static_assert(kServerHatcherClass.methods[8].stub == RuxStubVariant::kNone);
constexpr std::array<ShtcStub, kShtcStubCount> kStubs = make(std::make_index_sequence<48>{});

}  // namespace

const std::array<ShtcStub, kShtcStubCount>& shtcInvokeStubs() { return kStubs; }

void shtcInvokeStubsUse(ShtcSlots* slots) { dispatchTo = slots; }

}  // namespace hq
