// The class object of ClusterServer and of ClusterSession: it makes components (ClassNew), binds
// them at Init, hands out their interfaces, runs their calls through the class-binding engine
// and ends them (Close, the stop methods, the cluster's teardown through terminate, the last
// release). The two classes differ only in their shape.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <span>
#include <vector>

#include "clusterclasses/cluster_component.h"
#include "clusterclasses/com/cluster_com_tables.h"
#include "hq/mem_pool.h"
#include "hq/rux.h"
#include "runtime/classbind/class_skeleton.h"
#include "runtime/classbind/invoke_stubs.h"

namespace hq {

using ClusterImplementation = Status (*)(ClusterComponent* component, CallCtx* ctx,
                                         ArgCell* args);

// What makes one of the two classes.
struct ClusterClassShape {
  const RuxClassDesc* desc;
  std::span<const ClusterImplementation> impl;  // by slot
  std::span<const RuxStub> stubs;                // the engine's invoke stubs of the class
  RuxInterface* (*inProcessNew)(size_t row, CompRef* ref, RuxClassSlots* slots);
};

class ClusterClass final : public RuxClassObject, private RuxClassBinding, public RuxClassSlots {
 public:
  ClusterClass(const ClusterClassShape& shape, MemPool* pool) : shape_(shape), pool_(pool) {
    app_.resize(shape.desc->methods.size());
    arm_.resize(shape.desc->methods.size());
  }
  ~ClusterClass() = default;

  // Every logger of the class, in the class's order; HQ_RC_NO_LOGGER at the first missing one.
  Status fetchLoggers(LoggerService* service);
  Logger* classAppLogger() const { return classApp_; }

  Status init(CompRef* ref, CallCtx* ctx, void* initRecord) override;
  Status classNew(CallCtx* ctx, CompRef** out) override;
  Status finalRelease(CallCtx* ctx, CompRef* ref) override;
  Status terminate(CallCtx* ctx, CompRef* ref) override;
  Status queryInterface(CompRef* ref, CallCtx* ctx, const RuxUuid* iid,
                        RuxInterface** out) override;
  const RuxClassDesc& description() const override { return *shape_.desc; }
  // What COM clients reach: the class's duals and ISupportErrorInfo.
  const ComClassTables* comTables() const override { return clusterComTables(*shape_.desc); }
  void invoke(size_t slot, CallRecord* record, CallCtx* ctx) override;
  // What the module's entry found in the runtime's type library.
  RuxClassMetadata metadata() const override { return metadata_; }
  void keepMetadata(const RuxClassMetadata& metadata) { metadata_ = metadata; }

  // The skeleton of `slot` (slot 0 is Init, which the creator reaches through init()).
  Status dispatch(CompRef* ref, CallCtx* ctx, uint32_t slot, const RuxMethodDescriptor*,
                  ArgCell* args) override;

  const ClusterClassShape& shape() const { return shape_; }

 private:
  // The engine's view of the class.
  Logger* classApp() const override { return classApp_; }
  Logger* appLogger(uint32_t slot) const override { return app_[slot]; }
  Logger* armLogger(uint32_t slot) const override { return arm_[slot]; }
  void* enter(CompRef* ref) const override;
  void leave(void* component, CallCtx* ctx) const override;
  Status run(void* component, CallCtx* ctx, uint32_t slot, ArgCell* args) const override;

  // Ends the component: later calls answer 8, running ones finish, then the destructor runs.
  Status end(CallCtx* ctx, CompRef* ref);
  Status compDtor(ClusterComponent* component, CallCtx* ctx);
  Status build(CompRef* ref, CallCtx* ctx);

  const ClusterClassShape& shape_;
  MemPool* pool_;
  Logger* classApp_ = nullptr;
  Logger* classArm_ = nullptr;
  std::vector<Logger*> app_;
  std::vector<Logger*> arm_;
  std::atomic<uint64_t> ending_{0};  // ends running now
  RuxClassMetadata metadata_;
};

// Asks the component's end from inside one of its calls: it runs when that call lets go.
void clusterEndAfterCall(ClusterComponent* component);

}  // namespace hq
