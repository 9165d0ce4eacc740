// The in-process references of a described class: one per interface row, counted by its entries
// 0 and 1, each further entry naming its method descriptor for the call and handing the arguments
// to the class's slot dispatch. The entries themselves are generated from the class description
// by class_gen (<prefix>_inprocess.cpp); this is what they share.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "hq/rux_bound_reference.h"
#include "runtime/classbind/class_slots.h"

namespace hq {

// Sets the context's method descriptor, dispatches, and puts the old descriptor back only when
// the call succeeded: a failed call leaves its method named in the context.
Status ruxInProcessEnter(CompRef* ref, CallCtx* ctx, const RuxMethodDescriptor* descriptor,
                         RuxClassSlots* slots, ArgCell* args);

// Drops the reference's use of its component when its own count reaches 0.
Status ruxInProcessRelease(CompRef* ref, CallCtx* ctx);

template <class Itf, const RuxClassDesc& Cls, size_t Row>
class RuxInProcess : public Itf, public RuxBoundReference {
 public:
  RuxInProcess(CompRef* ref, RuxClassSlots* slots) : ref_(ref), slots_(slots) {
    ref_->useCount.fetch_add(1);
  }
  virtual ~RuxInProcess() = default;

  Status addRef(CallCtx*, uint32_t* count) override {
    uint64_t now = uses_.fetch_add(1) + 1;
    if (count) *count = static_cast<uint32_t>(now);
    return HQ_OK;
  }

  Status release(CallCtx* ctx, uint32_t* count) override {
    uint64_t now = uses_.fetch_sub(1) - 1;
    if (count) *count = static_cast<uint32_t>(now);
    if (now) return HQ_OK;
    CompRef* ref = ref_;
    delete this;
    return ruxInProcessRelease(ref, ctx);
  }

  CompRef* boundRef() const override { return ref_; }
  size_t boundRow() const override { return Row; }

 protected:
  // The entry of descriptor `Index` of this row, called with the method's parameters in order.
  template <uint16_t Index, class... A>
  Status enter(CallCtx* ctx, A... args) {
    return enterWith<Index>(ctx, std::index_sequence_for<A...>{}, args...);
  }

 private:
  template <uint16_t Index, size_t... I, class... A>
  Status enterWith(CallCtx* ctx, std::index_sequence<I...>, A... args) {
    static constexpr int kSlot = ruxSlotAt(Cls, Row, Index);
    static_assert(kSlot >= 0, "no method at this descriptor");
    static constexpr const RuxMethodDesc& kMethod = Cls.methods[kSlot];
    static_assert(sizeof...(A) == kMethod.paramCount(), "parameters differ from the class");
    static_assert((std::is_same_v<A, RuxArgType<kMethod.params[I].kind>> && ...),
                  "parameter types differ from the class");
    ArgCell cells[sizeof...(A) + 1] = {ruxArgCell<kMethod.params[I].kind>(args)...};
    return ruxInProcessEnter(ref_, ctx, RuxDescriptorTable<Cls>::at(Row, Index), slots_, cells);
  }

  CompRef* ref_;
  RuxClassSlots* slots_;
  std::atomic<uint64_t> uses_{1};
};

}  // namespace hq
