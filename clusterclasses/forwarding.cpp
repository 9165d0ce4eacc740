/*
 * Ties a cluster component to the member it stands for and carries calls across. clusterForwardNew
 * makes the record that the other functions share through component->forwarding, and clusterBind
 * fills it with the member's interfaces and the map the component is entered in. A forwarded call
 * picks an interface from the record; when that is remote, clusterRemoteCall runs it and the
 * clusterStringsOut and clusterTimesOut conversions turn the returned values into runtime arrays.
 * clusterForwardFree undoes the binding, so it needs a record that clusterForwardNew made.
 */
#include "clusterclasses/forwarding.h"

#include <algorithm>
#include <new>

#include "hq/rux_bound_reference.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/admin_objects.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq {
namespace {

// Nulls the pointer after the release, so a second call on the same field does nothing.
void letGo(CallCtx* ctx, RuxInterface** itf) {
  if (*itf) (*itf)->release(ctx, nullptr);
  *itf = nullptr;
}

// The member's interface `iid`, with a use of its own, or null when it has none. A member in
// this process is asked through its class object when its reference is one the class-binding
// engine made; any other in-process reference offers no query, and is taken as the one interface
// its creator handed over (the first asked for).
RuxInterface* interfaceOf(CallCtx* ctx, RuxInterface* wrapped, const RuxUuid* iid, bool first) {
  if (!wrapped || !iid) return nullptr;
  RuxInterface* out = nullptr;
  // A remote reference answers for itself; a failed query counts as a missing interface and raises
  // no error on the call.
  if (RuxRemoteInterface* remote = wrapped->asRemote()) {
    RuxRemoteInterface* found = nullptr;
    return remote->query(ctx, *iid, &found, 0) == HQ_OK ? found : nullptr;
  }
  if (auto* bound = dynamic_cast<RuxBoundReference*>(wrapped)) {
    CompRef* ref = bound->boundRef();
    return ref->classObject->queryInterface(ref, ctx, iid, &out) == HQ_OK ? out : nullptr;
  }
  // Only one of clusterBind's two requests passes first as true. Without this check the same
  // pointer would also be stored as the second interface, and clusterForward would cast it to a
  // class it does not implement.
  if (!first) return nullptr;
  // The record needs a use of its own here, because clusterForwardFree releases whatever it holds.
  wrapped->addRef(ctx, nullptr);
  return wrapped;
}

}  // namespace

// Works without a sink, in which case nothing is posted. The caller must return what
// failCallStatus answers, which need not be the code passed in.
Status clusterFail(CallCtx* ctx, Status code) {
  if (ctx->sink) hqSinkPostMsg(ctx->sink, HQ_SEV_ERROR, code);
  ctx->resultCode = code;
  return ctx->callStatus->failCallStatus(ctx, code);
}

Status clusterForwardNew(ClusterComponent* component, CallCtx* ctx) {
  void* block = component->pool->hqPoolAlloc(sizeof(ForwardingRecord), HQ_POOL_ZERO);
  if (!block) return clusterFail(ctx, HQ_E_NOMEM);
  // The pool hands out raw memory, so the record is constructed in place; clusterForwardFree
  // therefore has to run the destructor by hand before giving the block back.
  component->forwarding = new (block) ForwardingRecord{};
  return HQ_OK;
}

Status clusterForwardFree(ClusterComponent* component, CallCtx* ctx) {
  ForwardingRecord* record = component->forwarding;
  // The cluster's teardown may be taking the same entry out: the registry lets one of them have it.
  if (HostMap* map = record->adminObjects.exchange(nullptr)) hqAdminObjectRemove(map, ctx, component->compRef);
  letGo(ctx, &record->administration);
  letGo(ctx, &record->information);
  record->~ForwardingRecord();
  component->pool->hqPoolFree(record);
  return HQ_OK;
}

// A failure to enter the map does not undo the interfaces already taken: they stay in the record
// until clusterForwardFree releases them. A missing interface is no failure here and shows only
// when a method is forwarded to it.
Status clusterBind(ClusterComponent* component, CallCtx* ctx, const ClusterInitRecord* init,
                   uint32_t kind, const RuxUuid* administration, const RuxUuid* information) {
  if (!init) return clusterFail(ctx, HQ_E_INVALID_ARG);
  ForwardingRecord* record = component->forwarding;
  record->cluster = init->cluster;
  record->administration = interfaceOf(ctx, init->wrapped, administration, true);
  record->information = interfaceOf(ctx, init->wrapped, information, false);
  // Without a map the binding still succeeds, and clusterForwardFree later finds a null map and
  // removes nothing.
  if (!init->adminObjects) return HQ_OK;
  Status status = hqAdminObjectAdd(init->adminObjects, ctx, kind, component->compRef);
  if (status != HQ_OK) return clusterFail(ctx, status);
  // Stored only after the add succeeded, so a refused entry is not taken out again by
  // clusterForwardFree.
  record->adminObjects.store(init->adminObjects);
  return HQ_OK;
}

void clusterForgetMap(ClusterComponent* component) {
  // clusterForwardFree exchanges this pointer and removes the entry only when it gets a map back,
  // so null here makes it skip the removal.
  component->forwarding->adminObjects.store(nullptr);
}

Status clusterRemoteCall(CallCtx* ctx, RuxRemoteInterface* remote, uint16_t index,
                         std::span<RuxRemoteValue> values) {
  // Outputs come back in the caller's own values, so the span must stay alive until they are
  // converted. An empty span serves methods without parameters.
  Status status = remote->call(ctx, index, values.data(), static_cast<uint32_t>(values.size()), 0,
                               nullptr);
  return status == HQ_OK ? HQ_OK : ctx->callStatus->failCallStatus(ctx, status);
}

RuxRemoteValue clusterStringIn(const RuxString* text) {
  RuxRemoteValue value;
  value.kind = RUX_ARG_STRING;
  // Null and empty text both leave value.text empty; this flag alone tells them apart for the
  // member.
  value.nullText = !text;
  if (text) value.text.assign(text->text(), text->units());
  return value;
}

// Builds the whole array before touching *out. If the second of three strings cannot be made, the
// loop stops at i = 1, the array is freed with the string it already holds, and *out keeps its old
// value.
Status clusterStringsOut(CallCtx* ctx, const RuxRemoteValue& value, RuxArray** out) {
  RuxArray* array = nullptr;
  Status status = hqRuxNewArray(ctx, RUX_ARRAY_STRING, value.strings.size(), &array);
  for (size_t i = 0; status == HQ_OK && i < value.strings.size(); ++i) {
    const std::u16string& text = value.strings[i];
    RuxString* s = nullptr;
    status = ctx->ctxOps->newString(ctx, 1, static_cast<uint32_t>(text.size()), &s);
    if (status == HQ_OK) {
      text.copy(s->text(), text.size());
      array->strings()[i] = s;
    }
  }
  if (status != HQ_OK) {
    // The array is still null when its own allocation was what failed.
    if (array) hqRuxFreeArray(ctx, RUX_ARRAY_STRING, array);
    return ctx->callStatus->failCallStatus(ctx, status);
  }
  *out = array;
  return HQ_OK;
}

Status clusterTimesOut(CallCtx* ctx, const RuxRemoteValue& value, RuxArray** out) {
  RuxArray* array = nullptr;
  Status status = hqRuxNewArray(ctx, RUX_ARRAY_DATE_TIME, value.reals.size(), &array);
  if (status != HQ_OK) return ctx->callStatus->failCallStatus(ctx, status);
  // The doubles are copied unchanged, with no change of unit or epoch: a received 2.5 is stored as
  // 2.5.
  std::copy(value.reals.begin(), value.reals.end(), static_cast<double*>(array->elements));
  *out = array;
  return HQ_OK;
}

}  // namespace hq
