// The object table: components made by class identifier, and their references.
#pragma once

#include <atomic>

#include "hq/rux.h"
#include "platform/rux/class_registry.h"
#include "platform/rux/component_registry.h"
#include "platform/rux/type_libraries.h"

namespace hq::rux {

// Serves as the one object-operations table of the process: the runtime holds a single instance,
// and bindContext points each context's objOps at it, so calls from different sessions work on the
// same state. The interface takes classes by identifier or class object and hands component
// references back through out parameters. Behind it stand three stores held by value, for classes,
// type libraries and components, and beside them a count of server locks; all four live exactly as
// long as the table.
class ObjectOps final : public RuxObjOps {
 public:
  // The runtime classes are registered from the start.
  ObjectOps();

  Status createByClsid(CallCtx* ctx, const RuxUuid* clsid, CompRef** out) override;
  Status newCompRef(RuxClassObject* classObject, CallCtx* ctx, CompRef** out) override;
  Status destroyCompRef(CallCtx* ctx, CompRef* ref) override;
  Status countComponent(CallCtx* ctx, int32_t change, void* component) override;
  Status registerComponent(CallCtx* ctx, uint32_t mode, CompRef* ref) override;
  Status registerClass(CallCtx* ctx, const RuxUuid* clsid, RuxClassObject* classObject) override;
  Status unregisterClass(CallCtx* ctx, const RuxUuid* clsid) override;
  RuxClassObject* findClass(CallCtx* ctx, const RuxUuid* clsid) override;
  Status countServerLock(CallCtx* ctx, int32_t change) override;
  Status createComponent(CallCtx* ctx, RuxClassObject* classObject, CompRef** out) override;
  Status nameClassFactory(CallCtx* ctx, const RuxUuid* factoryId, const RuxUuid* clsid) override;
  Status addTypeLibClass(CallCtx* ctx, const RuxClassDesc* cls) override;
  Status findTypeLib(CallCtx* ctx, const RuxUuid* libraryId, const RuxTypeLib** out) override;
  const RuxClassDesc* catalogueClass(CallCtx* ctx, const RuxUuid* clsid) override;

  // The locks COM clients hold now.
  uint32_t serverLocks() const { return serverLocks_.load(); }

  // A reference to the table's own store, not a copy: changes made through it are seen by every
  // context.
  ComponentRegistry& components() { return components_; }

 private:
  ClassRegistry classes_;
  TypeLibraries typeLibraries_;
  ComponentRegistry components_;
  // Atomic, so serverLocks() can read it without a lock while another thread changes it.
  std::atomic<uint32_t> serverLocks_{0};
};

}  // namespace hq::rux
