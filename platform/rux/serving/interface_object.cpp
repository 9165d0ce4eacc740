/*
 * Exports one runtime reference to a peer and chooses the path of a call or query by what lies
 * behind it. If runtimeInterfaceTarget finds a runtime class, the call runs here through
 * runDescribedCall; if the reference is a RemoteReference, passOn forwards the call to the other
 * peer and re-exports the references in its answer. The object owns one use of itf_, which its
 * destructor gives back in a context bound to the session.
 */
#include "platform/rux/serving/interface_object.h"

#include "platform/rux/classes/runtime_class.h"
#include "platform/rux/serving/described_call.h"
#include "platform/rux/serving/remote_reference.h"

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
  if (!runtimeInterfaceTarget(itf_, &ref, &row)) return passOn(connection, index, args, reply);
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

// The answer of the other peer's object goes back as it came; a reference that peer exported
// becomes a reference of its connection, exported here; anything else in a reference output
// (this side's own objects handed back) is no reference for this peer.
Status InterfaceObject::passOn(transport::RemoteConnection& connection, uint16_t index,
                               const std::vector<wire::CallValue>& args, wire::Reply* reply) {
  auto* other = dynamic_cast<RemoteReference*>(itf_);
  if (!other) return HQ_E_RUX_NO_METHOD;
  // The test is on the value's type alone, so a null reference is refused as well, and nothing has
  // been sent to the other peer by then.
  for (const wire::CallValue& arg : args)
    if (std::holds_alternative<wire::WireRef>(arg.data)) return HQ_E_RUX_VALUE_KIND;
  if (Status status = other->call(index, args, reply); status != HQ_OK) return status;
  for (wire::CallValue& output : reply->outputs) {
    auto* ref = std::get_if<wire::WireRef>(&output.data);
    if (!ref || !ref->exportId) continue;
    // The output is cleared first, so an export id that belongs to the other connection cannot
    // pass for one of this connection. exportObject then writes the new id into the same place.
    wire::WireRef theirs = *ref;
    *ref = wire::WireRef{};
    if (theirs.origin != wire::kRefSenderExport) continue;
    RemoteReference* held = RemoteReference::make(other->side(), theirs);
    if (!held) return HQ_E_NOMEM;
    // The new object takes over the use in `held`, so if the export fails, its destructor returns
    // that use.
    auto object = std::make_shared<InterfaceObject>(session_, held);
    if (Status status = connection.exportObject(object, theirs.iid, ref); status != HQ_OK)
      return status;
  }
  return HQ_OK;
}

std::shared_ptr<transport::RemoteObject> InterfaceObject::query(const RuxUuid& iid) {
  CallCtx ctx;
  session_->bind(&ctx);
  RuxInterface* other = nullptr;
  // This status stands when the reference is neither a runtime class's nor another peer's, and the
  // query then answers null.
  Status status = HQ_E_RUX_NO_INTERFACE;
  CompRef* ref = nullptr;
  size_t row = 0;
  if (runtimeInterfaceTarget(itf_, &ref, &row)) {
    status = ref->classObject->queryInterface(ref, &ctx, &iid, &other);
  } else if (auto* remote = dynamic_cast<RemoteReference*>(itf_)) {
    RuxRemoteInterface* found = nullptr;
    status = remote->query(&ctx, iid, &found, 0);
    other = found;
  }
  ctx.ctxOps->closeCtx(&ctx, ctx.ctxOps);
  // The use obtained by the query passes to the new object, so no addRef is needed here.
  return status == HQ_OK ? std::make_shared<InterfaceObject>(session_, other) : nullptr;
}

Status InterfaceObject::reference(CallCtx* ctx, RuxInterface** out) {
  // The caller gets a use of its own to release, while the export keeps the one its destructor
  // gives back.
  itf_->addRef(ctx, nullptr);
  *out = itf_;
  return HQ_OK;
}

}  // namespace hq::rux
