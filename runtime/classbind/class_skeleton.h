// The method skeleton shared by every slot of a described class: the authorization gate of gated
// slots, the slot's loggers in the call context, the ARM start and stop records, the CALL and
// RETURN traces ("Rux CALL {compRef:%p}-><Class>::<Method>()" and their kin), the slot's class
// metadata, the component lock taken shared without waiting, and the implementation.
#pragma once

#include <array>
#include <cstddef>

#include "hq/rux.h"
#include "runtime/classbind/class_loggers.h"
#include "runtime/classbind/component_gate.h"

namespace hq {

// What the skeleton needs of one class.
class RuxClassBinding {
 public:
  virtual const RuxClassDesc& description() const = 0;
  // The class's App logger, where a class that logs refused callers writes them.
  virtual Logger* classApp() const = 0;
  virtual Logger* appLogger(uint32_t slot) const = 0;
  virtual Logger* armLogger(uint32_t slot) const = 0;
  // The component behind `ref` with its lock held shared, or null (gone, ending, lock busy).
  virtual void* enter(CompRef* ref) const = 0;
  // Lets go of the lock `enter` took; `ctx` is the call's, for what the class does once the
  // call no longer holds the component.
  virtual void leave(void* component, CallCtx* ctx) const = 0;
  virtual Status run(void* component, CallCtx* ctx, uint32_t slot, ArgCell* args) const = 0;
  // Whether this call's traces replace the values naming a user or a host.
  virtual bool masksIdentities(CompRef* ref) const {
    (void)ref;
    return false;
  }
  // Whether a caller the gate refuses is written at WARN on the class logger; otherwise a
  // refusal leaves no record at all.
  virtual bool logsRefusals() const { return false; }

 protected:
  ~RuxClassBinding() = default;
};

// One call of `slot` on the component behind `ref`. `args` holds one cell per parameter.
Status ruxClassSkeleton(const RuxClassBinding& binding, uint32_t slot, CompRef* ref,
                        CallCtx* ctx, ArgCell* args);

// The binding of a class whose component record `C` carries its lock as `lock`, with N method
// slots, its loggers and its implementation table.
template <class C, size_t N>
class RuxBoundClass : public RuxClassBinding {
 public:
  using Implementation = Status (*)(C* component, CallCtx* ctx, ArgCell* args);

  RuxBoundClass(const RuxClassDesc& cls, const RuxClassLoggers<N>& loggers,
                const std::array<Implementation, N>& impl)
      : cls_(cls), loggers_(loggers), impl_(impl) {}

  const RuxClassDesc& description() const override { return cls_; }
  Logger* classApp() const override { return loggers_.classApp; }
  Logger* appLogger(uint32_t slot) const override { return loggers_.app[slot]; }
  Logger* armLogger(uint32_t slot) const override { return loggers_.arm[slot]; }
  void* enter(CompRef* ref) const override { return ruxComponentEnter<C>(ref); }
  void leave(void* component, CallCtx*) const override {
    ruxComponentLeave(static_cast<C*>(component));
  }
  Status run(void* component, CallCtx* ctx, uint32_t slot, ArgCell* args) const override {
    return impl_[slot](static_cast<C*>(component), ctx, args);
  }

 protected:
  ~RuxBoundClass() = default;

 private:
  const RuxClassDesc& cls_;
  const RuxClassLoggers<N>& loggers_;
  const std::array<Implementation, N>& impl_;
};

}  // namespace hq
