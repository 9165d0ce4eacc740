// The class object of a runtime class, and the references its components hand out.
#pragma once

#include <atomic>

#include "platform/rux/classes/runtime_class.h"

namespace hq::rux {

class RuntimeClassObject final : public RuxClassObject {
 public:
  explicit RuntimeClassObject(const RuntimeClassEntry& entry) : entry_(entry) {}

  Status init(CompRef* ref, CallCtx* ctx, void* initRecord) override;
  Status classNew(CallCtx* ctx, CompRef** out) override;
  // Drops the creator's use: the component ends once no reference to it is left.
  Status finalRelease(CallCtx* ctx, CompRef* ref) override;
  Status queryInterface(CompRef* ref, CallCtx* ctx, const RuxUuid* iid,
                        RuxInterface** out) override;
  const RuxClassDesc& description() const override { return *entry_.description; }
  // HQ_E_INVALID_ARG in record->result when the record does not name `slot` or its cells are not
  // the described ones.
  void invoke(size_t slot, CallRecord* record, CallCtx* ctx) override;

  // Ends the component of `ref`, whose last use went.
  static void referenceEnded(CallCtx* ctx, CompRef* ref);

 private:
  const RuntimeClassEntry& entry_;
};

// A reference to interface row `row` of a runtime class's component: counted by its own uses,
// it holds one use of the component's reference until its last release.
class RuntimeInterface final : public RuxInterface {
 public:
  RuntimeInterface(CompRef* ref, size_t row);

  Status addRef(CallCtx* ctx, uint32_t* count) override;
  Status release(CallCtx* ctx, uint32_t* count) override;

  CompRef* ref() const { return ref_; }
  size_t row() const { return row_; }

 private:
  ~RuntimeInterface() = default;

  CompRef* const ref_;
  const size_t row_;
  std::atomic<uint64_t> uses_{1};
};

// Drops one use of a runtime reference; the last ends it (destroyCompRef).
void dropRuntimeUse(CallCtx* ctx, CompRef* ref);

}  // namespace hq::rux
