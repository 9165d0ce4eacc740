// Runtime classes: the runtime's own classes whose components a method makes and hands out
// (hq/rux_runtime_classes.h). A class is its constexpr description and a C++ component type; the
// runtime registers every listed class at start, so createByClsid finds it, and a reference one
// of its components hands out is callable in process (callRuntimeInterface) and, once a method
// returned it, by a remote caller through the same description.
//
// Writing a class:
//
//   class FilteredList final : public RuntimeComponent {
//    public:
//     Status init(CallCtx* ctx, void* record) override;   // reads a FilteredListInit
//     Status call(CallCtx* ctx, size_t slot, ArgCell* cells) override {
//       switch (slot) {
//         case 0:
//           return callSlot<kFilteredListClass, 0>(this, &FilteredList::getColumns, ctx, cells);
//         ...
//       }
//       return HQ_E_RUX_NO_METHOD;
//     }
//     void close(CallCtx* ctx) override;                  // lets go of what init took
//    private:
//     Status getColumns(CallCtx* ctx, RuxArray** retval);
//   };
//
// and one line in runtime_class_list.cpp:
//   RuntimeClassEntry{&kFilteredListClass, makeRuntimeComponent<FilteredList>},
//
// Handing one out (from a method or a generic service entry), with the class's init record:
//
//   FilteredListInit record{...};
//   Status status = newRuntimeReference(ctx, kFilteredListClass.clsid, &record,
//                                       ruxclasses::kFilteredList, retval);
//
// which is createByClsid, the class object's init, queryInterfaceOut and the drop of the
// creator's use (a failed init or query ends the component through finalRelease instead).
// Creators that take these steps themselves (the hatcher's GetSpawnedServer) do the same through
// the context's tables; queryInterfaceOut of a runtime class's reference gives a reference of
// its own to the component (it holds one use of the component's reference until its last
// release).
//
// Life: the component lives while its reference has uses (the creator's until it drops it, one
// per interface reference handed out). The last use ends it: close(), then its destruction, on
// the thread that dropped it. Calls through a reference hold that reference, so none runs while
// it ends. Methods may be called from several threads at once.
#pragma once

#include <cstddef>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "hq/rux.h"

namespace hq::rux {

class ClassRegistry;

class RuntimeComponent {
 public:
  virtual ~RuntimeComponent() = default;

  // Takes what the creator's init record names (the class's record in hq/rux_runtime_classes.h,
  // read during this call only). Called once, before any method. A failure is answered to the
  // creator, which then ends the component.
  virtual Status init(CallCtx* ctx, void* record) = 0;

  // Runs method slot `slot` of the class description. `cells` hold one value per described
  // parameter, in order, of the described kinds (an output's cell holds the location to store
  // to). Answers the method's status; a method fails through the context's failCall as any
  // method does. callSlot hands the cells to a C++ method of the described parameter types.
  virtual Status call(CallCtx* ctx, size_t slot, ArgCell* cells) {
    (void)ctx;
    (void)slot;
    (void)cells;
    return HQ_E_RUX_NO_METHOD;
  }

  // Lets go of what init took; called once as the component ends, also after a failed init.
  virtual void close(CallCtx* ctx) { (void)ctx; }

  // An interface the class does not describe that the component hands out all the same (another
  // object's, with a reference of its own for the caller); HQ_E_RUX_NO_INTERFACE when it has
  // none of that id.
  virtual Status queryOther(CallCtx* ctx, const RuxUuid& iid, RuxInterface** out) {
    (void)ctx;
    (void)iid;
    (void)out;
    return HQ_E_RUX_NO_INTERFACE;
  }

  // The component's reference, known from before init on.
  CompRef* ref() const { return ref_; }

 private:
  friend class RuntimeClassObject;
  CompRef* ref_ = nullptr;
};

// A registered runtime class: its description and a maker of a new component (null when memory
// ran out).
struct RuntimeClassEntry {
  const RuxClassDesc* description;
  RuntimeComponent* (*make)();
};

template <class C>
RuntimeComponent* makeRuntimeComponent() {
  return new (std::nothrow) C;
}

// Every runtime class, in runtime_class_list.cpp (a class joins with one line there).
std::span<const RuntimeClassEntry> runtimeClassList();

// Registers the class object of every listed class in `registry`; the runtime does this once,
// when its object table is made.
void registerRuntimeClasses(ClassRegistry& registry);

// Makes a component of runtime class `clsid`, initialises it with `initRecord` and stores a
// reference to its interface `iid` in *out (null on failure). The status of the step that
// failed: HQ_E_RUX_CLASS_NOT_REGISTERED, the init's, HQ_E_RUX_NO_INTERFACE, HQ_E_NOMEM.
Status newRuntimeReference(CallCtx* ctx, const RuxUuid& clsid, void* initRecord,
                           const RuxUuid& iid, RuxInterface** out);

// Calls the method at descriptor `index` of the interface `itf` is a reference to (a runtime
// class's reference), in process, with `count` cells as a marshalled call has them. Answers the
// method's status; HQ_E_RUX_NO_METHOD when `itf` is no runtime class's reference or the index
// names no method, HQ_E_INVALID_ARG when the cells are not the described number and kinds.
Status callRuntimeInterface(RuxInterface* itf, CallCtx* ctx, uint16_t index, ArgCell* cells,
                            uint16_t count);

// The component reference and interface row behind a runtime class's reference or a class
// module's engine-made one (hq/rux_bound_reference.h); false for any other reference.
bool runtimeInterfaceTarget(RuxInterface* itf, CompRef** ref, size_t* row);

namespace detail {

template <const RuxClassDesc& Cls, size_t Slot, class C, class... A, size_t... I>
Status callSlotWith(C* self, Status (C::*method)(CallCtx*, A...), CallCtx* ctx, ArgCell* cells,
                    std::index_sequence<I...>) {
  static constexpr const RuxMethodDesc& kMethod = Cls.methods[Slot];
  static_assert(sizeof...(A) == kMethod.paramCount(), "parameters differ from the class");
  static_assert((std::is_same_v<A, RuxArgType<kMethod.params[I].kind>> && ...),
                "parameter types differ from the class");
  return (self->*method)(ctx, ruxArgValue<kMethod.params[I].kind>(cells[I])...);
}

}  // namespace detail

// Runs `method` of `self` with the cells of slot `Slot` of class `Cls`, each parameter as the
// C++ type its described kind has (hq/rux_arg.h: a string RuxString*, an array output
// RuxArray**, a UUID RuxUuid), checked at compile time.
template <const RuxClassDesc& Cls, size_t Slot, class C, class... A>
Status callSlot(C* self, Status (C::*method)(CallCtx*, A...), CallCtx* ctx, ArgCell* cells) {
  return detail::callSlotWith<Cls, Slot>(self, method, ctx, cells,
                                         std::index_sequence_for<A...>{});
}

}  // namespace hq::rux
