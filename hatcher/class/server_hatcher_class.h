// The ServerHatcher class object: it makes components, ends them, and hands out the interface
// references of the class.
#pragma once

#include "hq/mem_pool.h"
#include "hq/rux.h"

namespace hq {

struct Component;

class ServerHatcherClass final : public RuxClassObject {
 public:
  explicit ServerHatcherClass(MemPool* pool) : pool_(pool) {}

  Status init(CompRef* ref, CallCtx* ctx, void* initRecord) override;
  Status classNew(CallCtx* ctx, CompRef** out) override;
  Status finalRelease(CallCtx* ctx, CompRef* ref) override;
  Status queryInterface(CompRef* ref, CallCtx* ctx, const RuxUuid* iid,
                        RuxInterface** out) override;
  const RuxClassDesc& description() const override;
  void invoke(size_t slot, CallRecord* record, CallCtx* ctx) override;
  // Remote subscribers on HatcherEvents and LogEvents; the cookie is the sink's place (0 to 6).
  Status advise(CompRef* ref, CallCtx* ctx, const RuxUuid& eventIid, RuxEventSink* sink,
                uint32_t* cookie) override;
  // The COM engine's subscriber at 4 while COM sinks are advised; it leaves through unadvise
  // with the index as its cookie.
  Status adviseAt(CompRef* ref, CallCtx* ctx, const RuxUuid& eventIid, uint32_t index,
                  RuxEventSink* sink) override;
  Status unadvise(CompRef* ref, CallCtx* ctx, const RuxUuid& eventIid, uint32_t cookie) override;
  // The tables shtcComPublish hands the class for COM clients: constant, the module's.
  const ComClassTables* comTables() const override { return comTables_; }
  void publishComTables(const ComClassTables* tables) { comTables_ = tables; }
  // What the module's entry found in the runtime's type library.
  RuxClassMetadata metadata() const override { return metadata_; }
  void keepMetadata(const RuxClassMetadata& metadata) { metadata_ = metadata; }

 private:
  MemPool* pool_;
  const ComClassTables* comTables_ = nullptr;
  RuxClassMetadata metadata_;
};

// The component destructor: stops the Server Hatcher when it runs, drops the component's use of
// its reference, destroys its lock and frees it.
Status ServerHatcherCompDtor(Component* component, CallCtx* ctx);

}  // namespace hq
