// The adapter's links: a remote reference called through its connection, the own Server Hatcher
// called in process through its class object, and a plain reference that is only handed on.
#include "balancer/processor/adapter/lb_adapter_link.h"

#include <cstring>
#include <new>
#include <vector>

#include "hq/rux.h"
#include "hq/rux_remote.h"
#include "hq/rux_metadata.h"
#include "hq/rux_identity.h"

namespace hq {
namespace {

Status inputValue(const ArgCell& cell, RuxRemoteValue* value) {
  value->kind = cell.kind;
  switch (cell.kind) {
    case RUX_ARG_STRING:
      value->nullText = cell.value.string == nullptr;
      if (cell.value.string) value->text.assign(cell.value.string->text(), cell.value.string->units());
      return HQ_OK;
    case RUX_ARG_UUID: value->uuid = cell.value.uuid; return HQ_OK;
    case RUX_ARG_I32: value->i32 = cell.value.i32; return HQ_OK;
    case RUX_ARG_BOOL: value->flag = cell.value.flag; return HQ_OK;
    default: return ruxArgIsOutput(cell.kind) ? HQ_OK : HQ_E_INVALID_ARG;
  }
}

Status stringArray(CallCtx* ctx, const std::vector<std::u16string>& strings, RuxArray** out) {
  RuxArray* array = nullptr;
  Status status = ctx->ctxOps->newArray(ctx, 1, RUX_ARRAY_STRING, 0, strings.size(), &array);
  for (size_t i = 0; status == HQ_OK && i < strings.size(); ++i)
    status = lbNewText(ctx, strings[i], &array->strings()[i]);
  if (status != HQ_OK && array) ctx->ctxOps->freeArray(ctx, 1, 1, RUX_ARRAY_STRING, 0, array);
  if (status == HQ_OK) *out = array;
  return status;
}

// An array of plain elements (UUIDs, times, numbers) of the type the cell expects.
template <class T>
Status plainArray(CallCtx* ctx, uint32_t type, const std::vector<T>& values, RuxArray** out) {
  RuxArray* array = nullptr;
  Status status = ctx->ctxOps->newArray(ctx, 1, type, 0, values.size(), &array);
  if (status != HQ_OK) return status;
  if (!values.empty()) std::memcpy(array->elements, values.data(), values.size() * sizeof(T));
  *out = array;
  return HQ_OK;
}

// The answered elements as the array the cell expects; elements of another kind are an answer
// not as the method is described.
Status arrayOutput(CallCtx* ctx, uint32_t type, const RuxRemoteValue& value, RuxArray** out) {
  const size_t total = value.strings.size() + value.uuids.size() + value.reals.size() + value.numbers.size();
  switch (type) {
    case RUX_ARRAY_STRING:
      return total == value.strings.size() ? stringArray(ctx, value.strings, out) : HQ_E_PEER_CALL_FAILED;
    case RUX_ARRAY_UUID:
      return total == value.uuids.size() ? plainArray(ctx, type, value.uuids, out) : HQ_E_PEER_CALL_FAILED;
    case RUX_ARRAY_DATE_TIME:
      return total == value.reals.size() ? plainArray(ctx, type, value.reals, out) : HQ_E_PEER_CALL_FAILED;
    case RUX_ARRAY_I32:
      return total == value.numbers.size() ? plainArray(ctx, type, value.numbers, out) : HQ_E_PEER_CALL_FAILED;
    default:
      return HQ_E_PEER_CALL_FAILED;
  }
}

// Stores one answered output where its cell points, an array as the element type it expects.
Status storeOutput(CallCtx* ctx, const ArgCell& cell, RuxRemoteValue& value) {
  switch (cell.kind) {
    case RUX_ARG_STRING_OUT:
      *ruxArgValue<RUX_ARG_STRING_OUT>(cell) = nullptr;
      return value.nullText ? HQ_OK : lbNewText(ctx, value.text, ruxArgValue<RUX_ARG_STRING_OUT>(cell));
    case RUX_ARG_ARRAY_OUT:
      *ruxArgValue<RUX_ARG_ARRAY_OUT>(cell) = nullptr;
      return arrayOutput(ctx, uint32_t(cell.reserved), value, ruxArgValue<RUX_ARG_ARRAY_OUT>(cell));
    case RUX_ARG_INTERFACE_OUT:
      *ruxArgValue<RUX_ARG_INTERFACE_OUT>(cell) = value.reference;
      value.reference = nullptr;
      return HQ_OK;
    case RUX_ARG_UUID_OUT: *ruxArgValue<RUX_ARG_UUID_OUT>(cell) = value.uuid; return HQ_OK;
    case RUX_ARG_I32_OUT: *ruxArgValue<RUX_ARG_I32_OUT>(cell) = value.i32; return HQ_OK;
    case RUX_ARG_BOOL_OUT: *ruxArgValue<RUX_ARG_BOOL_OUT>(cell) = value.flag; return HQ_OK;
    case RUX_ARG_DOUBLE_OUT: *ruxArgValue<RUX_ARG_DOUBLE_OUT>(cell) = value.real; return HQ_OK;
    default: return HQ_OK;
  }
}

// Frees what earlier outputs of a call stored when a later one cannot be.
void dropOutputs(CallCtx* ctx, const ArgCell* cells, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    const ArgCell& cell = cells[i];
    if (cell.kind == RUX_ARG_STRING_OUT && *ruxArgValue<RUX_ARG_STRING_OUT>(cell)) {
      ctx->ctxOps->freeString(ctx, 1, *ruxArgValue<RUX_ARG_STRING_OUT>(cell));
      *ruxArgValue<RUX_ARG_STRING_OUT>(cell) = nullptr;
    } else if (cell.kind == RUX_ARG_ARRAY_OUT && *ruxArgValue<RUX_ARG_ARRAY_OUT>(cell)) {
      ctx->ctxOps->freeArray(ctx, 1, 1, uint32_t(cell.reserved), 0, *ruxArgValue<RUX_ARG_ARRAY_OUT>(cell));
      *ruxArgValue<RUX_ARG_ARRAY_OUT>(cell) = nullptr;
    } else if (cell.kind == RUX_ARG_INTERFACE_OUT && *ruxArgValue<RUX_ARG_INTERFACE_OUT>(cell)) {
      (*ruxArgValue<RUX_ARG_INTERFACE_OUT>(cell))->release(ctx, nullptr);
      *ruxArgValue<RUX_ARG_INTERFACE_OUT>(cell) = nullptr;
    }
  }
}

class RemoteLink final : public LbAdminLink {
 public:
  explicit RemoteLink(RuxRemoteInterface* remote) : remote_(remote) {}

  Status call(CallCtx* ctx, uint16_t index, ArgCell* cells, uint16_t count) override {
    std::vector<RuxRemoteValue> values(count);
    for (uint16_t i = 0; i < count; ++i)
      if (Status status = inputValue(cells[i], &values[i])) return status;
    Status status = remote_->call(ctx, index, values.data(), count, LB_ADAPTER_CALL_TIMEOUT_MS, nullptr);
    for (uint16_t i = 0; status == HQ_OK && i < count; ++i) status = storeOutput(ctx, cells[i], values[i]);
    for (RuxRemoteValue& value : values)
      if (value.reference) value.reference->release(ctx, nullptr);
    if (status != HQ_OK) dropOutputs(ctx, cells, count);
    return status;
  }

  Status query(CallCtx* ctx, const RuxUuid& iid, LbAdminLink** out) override {
    *out = nullptr;
    RuxRemoteInterface* other = nullptr;
    Status status = remote_->query(ctx, iid, &other, LB_ADAPTER_CALL_TIMEOUT_MS);
    if (status != HQ_OK) return status;
    if (!other) return HQ_E_RUX_NO_INTERFACE;
    *out = lbAdapterLinkFor(other);
    return *out ? HQ_OK : HQ_E_NOMEM;
  }

  RuxInterface* reference() override { return remote_; }

  void close(CallCtx* ctx) override {
    remote_->release(ctx, nullptr);
    delete this;
  }

 private:
  RuxRemoteInterface* remote_;
};

// A reference of this process that is neither a remote one nor the Server Hatcher's: the
// runtime gives modules no way to call it, but a cluster class component can wrap it.
class HeldLink final : public LbAdminLink {
 public:
  explicit HeldLink(RuxInterface* reference) : reference_(reference) {}
  Status call(CallCtx*, uint16_t, ArgCell*, uint16_t) override { return HQ_E_RUX_NO_METHOD; }
  Status query(CallCtx*, const RuxUuid&, LbAdminLink** out) override {
    *out = nullptr;
    return HQ_E_RUX_NO_INTERFACE;
  }
  RuxInterface* reference() override { return reference_; }
  void close(CallCtx* ctx) override {
    reference_->release(ctx, nullptr);
    delete this;
  }

 private:
  RuxInterface* reference_;
};

// The row of the class's incoming interface `iid`, or -1.
int rowOf(const RuxClassDesc& cls, const RuxUuid& iid) {
  for (size_t row = 0; row < cls.interfaces.size(); ++row)
    if (!cls.interfaces[row].outgoing && cls.interfaces[row].iid == iid) return int(row);
  return -1;
}

// The slot of descriptor `index` of the row, looking into the earlier versions it extends.
int slotOf(const RuxClassDesc& cls, int row, uint16_t index) {
  for (int r = row; r >= 0; r = cls.interfaces[size_t(r)].base)
    for (const RuxEntryDesc& entry : cls.interfaces[size_t(r)].entries)
      if (entry.index == index && entry.index != 0) return entry.slot;
  return -1;
}

// The context's own table, passed through, noting the components whose interfaces it hands out:
// an object the Server Hatcher makes for a caller in process is a runtime reference modules
// cannot call, but its class object can be asked for the component's other interfaces.
class HandOutWatch final : public RuxCtxOps {
 public:
  explicit HandOutWatch(RuxCtxOps* inner) : inner_(inner) {}

  void closeCtx(CallCtx* ctx, RuxCtxOps* table) override { inner_->closeCtx(ctx, table); }
  Status newString(CallCtx* ctx, uint32_t mode, uint32_t units, RuxString** out) override {
    return inner_->newString(ctx, mode, units, out);
  }
  void freeString(CallCtx* ctx, uint32_t mode, RuxString* string) override { inner_->freeString(ctx, mode, string); }
  void freeArray(CallCtx* ctx, uint32_t mode, uint32_t withElements, uint32_t type, uint32_t reserved,
                 RuxArray* array) override {
    inner_->freeArray(ctx, mode, withElements, type, reserved, array);
  }
  Status newArray(CallCtx* ctx, uint32_t mode, uint32_t type, uint32_t reserved, uint64_t count,
                  RuxArray** out) override {
    return inner_->newArray(ctx, mode, type, reserved, count, out);
  }
  Status resizeArray(CallCtx* ctx, uint32_t mode, uint32_t type, uint32_t reserved, uint64_t count,
                     RuxArray** array) override {
    return inner_->resizeArray(ctx, mode, type, reserved, count, array);
  }
  Status queryInterfaceOut(CompRef* ref, CallCtx* ctx, const RuxUuid* iid, RuxInterface** out) override {
    Status status = inner_->queryInterfaceOut(ref, ctx, iid, out);
    if (status == HQ_OK && *out) handedOut.push_back({*out, ref});
    return status;
  }
  Status metadataInterface(CallCtx* ctx, const RuxUuid* iid, RuxMetadataInterface** out, uint32_t reserved) override {
    return inner_->metadataInterface(ctx, iid, out, reserved);
  }
  Status relayedMetadataInterface(CallCtx* ctx, RuxInterface* relay, RuxMetadataInterface** out) override {
    return inner_->relayedMetadataInterface(ctx, relay, out);
  }
  Status identityService(CallCtx* ctx, const RuxUuid* iid, RuxIdentityService** out) override {
    return inner_->identityService(ctx, iid, out);
  }
  Status copyString(CallCtx* ctx, uint32_t mode, const RuxString* text, uint32_t mode2, RuxString** out) override {
    return inner_->copyString(ctx, mode, text, mode2, out);
  }
  Status bindUri(CallCtx* ctx, const char16_t* uri, uint32_t uriLength, const char16_t* credentials,
                 uint32_t credentialsLength, const RuxBindOptions* options, RuxRemoteInterface** out) override {
    return inner_->bindUri(ctx, uri, uriLength, credentials, credentialsLength, options, out);
  }

  std::vector<std::pair<RuxInterface*, CompRef*>> handedOut;

 private:
  RuxCtxOps* inner_;
};

// A component of this process reached through an interface reference it handed out: its other
// interfaces come from its class object; its own methods are not callable from here.
class ComponentLink final : public LbAdminLink {
 public:
  ComponentLink(RuxInterface* reference, CompRef* ref) : reference_(reference), ref_(ref) {}
  Status call(CallCtx*, uint16_t, ArgCell*, uint16_t) override { return HQ_E_RUX_NO_METHOD; }
  Status query(CallCtx* ctx, const RuxUuid& iid, LbAdminLink** out) override {
    *out = nullptr;
    RuxInterface* other = nullptr;
    Status status = ref_->classObject->queryInterface(ref_, ctx, &iid, &other);
    if (status != HQ_OK) return status;
    if (!other) return HQ_E_RUX_NO_INTERFACE;
    *out = lbAdapterLinkFor(other);
    return *out ? HQ_OK : HQ_E_NOMEM;
  }
  RuxInterface* reference() override { return reference_; }
  void close(CallCtx* ctx) override {
    reference_->release(ctx, nullptr);
    delete this;
  }

 private:
  RuxInterface* reference_;  // holds a use of ref_
  CompRef* ref_;
};

class HatcherLink final : public LbAdminLink {
 public:
  HatcherLink(CompRef* hatcher, int row) : hatcher_(hatcher), row_(row) {}

  // Runs the method's invoke stub in the caller's context, its table watched for hand-outs.
  Status call(CallCtx* ctx, uint16_t index, ArgCell* cells, uint16_t count) override {
    const int slot = slotOf(hatcher_->classObject->description(), row_, index);
    if (slot < 0) return HQ_E_RUX_NO_METHOD;
    CallRecord record;
    record.compRef = hatcher_;
    record.interfaceIndex = int16_t(row_);
    record.methodIndex = int16_t(index);
    record.argCount = count;
    record.cells = cells;
    HandOutWatch watch(ctx->ctxOps);
    CallCtx watched = *ctx;
    watched.ctxOps = &watch;
    hatcher_->classObject->invoke(size_t(slot), &record, &watched);
    watched.ctxOps = ctx->ctxOps;
    *ctx = watched;
    handedOut_ = std::move(watch.handedOut);
    return record.result;
  }

  LbAdminLink* adopt(RuxInterface* returned) override {
    for (const auto& [reference, ref] : handedOut_)
      if (reference == returned && returned) {
        LbAdminLink* link = new (std::nothrow) ComponentLink(returned, ref);
        if (!link) returned->release(nullptr, nullptr);
        return link;
      }
    return LbAdminLink::adopt(returned);
  }

  Status query(CallCtx*, const RuxUuid& iid, LbAdminLink** out) override {
    *out = lbAdapterHatcherLink(hatcher_, iid);
    return *out ? HQ_OK : HQ_E_RUX_NO_INTERFACE;
  }

  RuxInterface* reference() override { return nullptr; }

  void close(CallCtx*) override { delete this; }

 private:
  CompRef* hatcher_;
  int row_;
  std::vector<std::pair<RuxInterface*, CompRef*>> handedOut_;
};

}  // namespace

LbAdminLink* LbAdminLink::adopt(RuxInterface* returned) { return lbAdapterLinkFor(returned); }

LbAdminLink* lbAdapterLinkFor(RuxInterface* reference) {
  if (!reference) return nullptr;
  LbAdminLink* link = nullptr;
  if (RuxRemoteInterface* remote = reference->asRemote())
    link = new (std::nothrow) RemoteLink(remote);
  else
    link = new (std::nothrow) HeldLink(reference);
  if (!link) reference->release(nullptr, nullptr);
  return link;
}

LbAdminLink* lbAdapterHatcherLink(CompRef* hatcher, const RuxUuid& iid) {
  if (!hatcher || !hatcher->classObject) return nullptr;
  const int row = rowOf(hatcher->classObject->description(), iid);
  return row < 0 ? nullptr : new (std::nothrow) HatcherLink(hatcher, row);
}

}  // namespace hq
