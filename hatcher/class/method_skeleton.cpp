/*
 * Connects a method call on a slot to the class's implementation. The stubs reach the one static
 * slots object, whose dispatch passes its loggers and the implementation table to shtcSkeleton,
 * and that hands a binding to the general class skeleton. The loggers are filled by
 * shtcClassSlotsStart, which has to succeed before calls are dispatched; the module entry gives up
 * loading otherwise.
 */
#include "hatcher/class/method_skeleton.h"

#include "hatcher/class/component.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/classbind/class_skeleton.h"

namespace hq {
namespace {

class ShtcBinding final : public RuxBoundClass<Component, 48> {
 public:
  using RuxBoundClass::RuxBoundClass;
  // Answers false when the reference has no component or the component has no state yet, so it can
  // be asked at any stage.
  bool masksIdentities(CompRef* ref) const override {
    const Component* component = ruxComponentOf<Component>(ref);
    return component && component->state && component->state->maskIdentities;
  }
  bool logsRefusals() const override { return true; }
};

}  // namespace

Status shtcSkeleton(const ShtcLoggers& loggers, const std::array<ShtcImplementation, 48>& impl,
                    uint32_t slot, CompRef* ref, CallCtx* ctx, ArgCell* args) {
  // The binding is a temporary made for each call; it lives until the skeleton returns.
  return ruxClassSkeleton(ShtcBinding(kServerHatcherClass, loggers, impl), slot, ref, ctx, args);
}

namespace {

class ClassSlots final : public ShtcSlots {
 public:
  // The method descriptor is ignored, as the slot number alone selects the method.
  Status dispatch(CompRef* ref, CallCtx* ctx, uint32_t slot, const RuxMethodDescriptor*,
                  ArgCell* args) override {
    return shtcSkeleton(loggers, shtcImplementations(), slot, ref, ctx, args);
  }
  ShtcLoggers loggers;
};

ClassSlots classSlots;

}  // namespace

const ShtcLoggers& shtcClassLoggers() { return classSlots.loggers; }

Status shtcClassSlotsStart(LoggerService* service) {
  return shtcLoggersFetch(service, &classSlots.loggers);
}

ShtcSlots* shtcClassSlots() { return &classSlots; }

}  // namespace hq
