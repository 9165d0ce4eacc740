#include "platform/rux/serving/interface_object.h"

#include "platform/rux/classes/runtime_class.h"
#include "platform/rux/serving/described_call.h"

namespace hq::rux {

InterfaceObject::InterfaceObject(std::shared_ptr<ServedSession> session, RuxInterface* itf)
    : session_(std::move(session)), itf_(itf) {}

InterfaceObject::~InterfaceObject() {
  CallCtx ctx;
  session_->bind(&ctx);
  itf_->release(&ctx, nullptr);
}

const RuxUuid* InterfaceObject::runtimeIid(RuxInterface* itf) {
  CompRef* ref = nullptr;
  size_t row = 0;
  if (!runtimeInterfaceTarget(itf, &ref, &row)) return nullptr;
  return &ref->classObject->description().interfaces[row].iid;
}

// The export's use of the reference holds the component for the call.
Status InterfaceObject::invoke(transport::RemoteConnection& connection, uint16_t index,
                               const std::vector<wire::CallValue>& args, wire::Reply* reply) {
  CompRef* ref = nullptr;
  size_t row = 0;
  if (!runtimeInterfaceTarget(itf_, &ref, &row)) return HQ_E_RUX_NO_METHOD;
  session_->link()->attach(&connection);
  int slot = remoteSlot(ref->classObject->description(), row, index);
  if (slot < 0) return HQ_E_RUX_NO_METHOD;
  CallCtx ctx;
  session_->bind(&ctx);
  Status status = runDescribedCall(&ctx, session_, connection, ref, row,
                                   static_cast<size_t>(slot), index, args, reply);
  ctx.ctxOps->closeCtx(&ctx, ctx.ctxOps);
  return status;
}

std::shared_ptr<transport::RemoteObject> InterfaceObject::query(const RuxUuid& iid) {
  CompRef* ref = nullptr;
  size_t row = 0;
  if (!runtimeInterfaceTarget(itf_, &ref, &row)) return nullptr;
  CallCtx ctx;
  session_->bind(&ctx);
  RuxInterface* other = nullptr;
  Status status = ref->classObject->queryInterface(ref, &ctx, &iid, &other);
  ctx.ctxOps->closeCtx(&ctx, ctx.ctxOps);
  return status == HQ_OK ? std::make_shared<InterfaceObject>(session_, other) : nullptr;
}

Status InterfaceObject::reference(CallCtx* ctx, RuxInterface** out) {
  itf_->addRef(ctx, nullptr);
  *out = itf_;
  return HQ_OK;
}

}  // namespace hq::rux
