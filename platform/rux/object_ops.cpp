#include "platform/rux/object_ops.h"

#include <new>

#include "hq/rux_server_info.h"
#include "platform/rux/classes/runtime_class_object.h"
#include "platform/rux/rux_runtime.h"

namespace hq::rux {

ObjectOps::ObjectOps() { registerRuntimeClasses(classes_); }

Status ObjectOps::createByClsid(CallCtx* ctx, const RuxUuid* clsid, CompRef** out) {
  if (!clsid || !out) return HQ_E_INVALID_ARG;
  *out = nullptr;
  RuxClassObject* classObject = classes_.find(*clsid);
  if (!classObject) return HQ_E_RUX_CLASS_NOT_REGISTERED;
  return classObject->classNew(ctx, out);
}

Status ObjectOps::newCompRef(RuxClassObject* classObject, CallCtx*, CompRef** out) {
  if (!classObject || !out) return HQ_E_INVALID_ARG;
  auto* ref = new (std::nothrow) CompRef;
  if (!ref) return HQ_E_NOMEM;
  ref->serverInfo = new (std::nothrow) ServerInfoRec;
  if (!ref->serverInfo) {
    delete ref;
    return HQ_E_NOMEM;
  }
  ref->classObject = classObject;
  *out = ref;
  return HQ_OK;
}

// A component's items end with its reference: a later reference at the same address must not
// show them, and their records may go with the component. A runtime class's component ends with
// its reference's last use.
Status ObjectOps::destroyCompRef(CallCtx* ctx, CompRef* ref) {
  RuntimeClassObject::referenceEnded(ctx, ref);
  runtime().statistics.removeComponent(ref);
  delete ref->serverInfo;
  delete ref;
  return HQ_OK;
}

Status ObjectOps::countComponent(CallCtx*, int32_t change, void*) {
  return components_.count(change);
}

// A component is served under the class identifier its class describes.
Status ObjectOps::registerComponent(CallCtx* ctx, uint32_t mode, CompRef* ref) {
  if (!ref || !ref->classObject || mode > 1) return HQ_E_INVALID_ARG;
  const RuxUuid& clsid = ref->classObject->description().clsid;
  if (mode == 1) return components_.add(clsid, ref);
  // Its connections end first, while the reference is surely whole.
  ServedConnections::componentEnded(ref);
  return components_.remove(ctx, clsid, ref);
}

Status ObjectOps::registerClass(CallCtx*, const RuxUuid* clsid, RuxClassObject* classObject) {
  if (!clsid || !classObject) return HQ_E_INVALID_ARG;
  return classes_.add(*clsid, classObject);
}

Status ObjectOps::unregisterClass(CallCtx*, const RuxUuid* clsid) {
  if (!clsid) return HQ_E_INVALID_ARG;
  return classes_.remove(*clsid);
}

Status ObjectOps::nameClassFactory(CallCtx*, const RuxUuid* factoryId, const RuxUuid* clsid) {
  if (!factoryId || !clsid) return HQ_E_INVALID_ARG;
  return components_.nameFactory(*factoryId, *clsid);
}

Status ObjectOps::addTypeLibClass(CallCtx*, const RuxClassDesc* cls) {
  return cls ? typeLibraries_.add(*cls) : HQ_E_INVALID_ARG;
}

Status ObjectOps::findTypeLib(CallCtx*, const RuxUuid* libraryId, const RuxTypeLib** out) {
  if (!out) return HQ_E_INVALID_ARG;
  *out = nullptr;
  if (!libraryId) return HQ_E_INVALID_ARG;
  *out = typeLibraries_.find(*libraryId);
  return *out ? HQ_OK : HQ_E_RUX_TYPELIB_NOT_FOUND;
}

const RuxClassDesc* ObjectOps::catalogueClass(CallCtx*, const RuxUuid* clsid) {
  return clsid ? typeLibraries_.findClass(*clsid) : nullptr;
}

RuxClassObject* ObjectOps::findClass(CallCtx*, const RuxUuid* clsid) {
  return clsid ? classes_.find(*clsid) : nullptr;
}

// An unlock without a lock leaves the count at 0 rather than wrapping it.
Status ObjectOps::countServerLock(CallCtx*, int32_t change) {
  if (change != 1 && change != -1) return HQ_E_INVALID_ARG;
  if (change > 0) {
    serverLocks_.fetch_add(1);
    return HQ_OK;
  }
  uint32_t now = serverLocks_.load();
  do {
    if (now == 0) return HQ_E_INVALID_ARG;
  } while (!serverLocks_.compare_exchange_weak(now, now - 1));
  return HQ_OK;
}

Status ObjectOps::createComponent(CallCtx* ctx, RuxClassObject* classObject, CompRef** out) {
  if (!out) return HQ_E_INVALID_ARG;
  *out = nullptr;
  if (!classObject) return HQ_E_INVALID_ARG;
  return classObject->classNew(ctx, out);
}

}  // namespace hq::rux
