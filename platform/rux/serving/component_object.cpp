/*
 * Exports a component's interfaces to one connection's peer and routes the peer's calls, queries
 * and subscriptions to the class object. ServedComponent owns one use of the reference and
 * remembers its exported objects weakly, while each ComponentObject holds its ServedComponent
 * strongly, so there is no cycle and the use can go back once the last holder is gone. A call
 * attaches the connection to the session's link, resolves the slot, takes its own hold on the
 * component and runs the stub in a context made for that call.
 */
#include "platform/rux/serving/component_object.h"

#include "platform/rux/rux_runtime.h"
#include "platform/rux/serving/described_call.h"
#include "platform/rux/serving/metadata_relay.h"
#include "platform/rux/serving/served_subscription.h"

namespace hq::rux {

namespace {

// Drops a use of the reference; the last one ends it.
void dropUse(CallCtx* ctx, CompRef* ref) {
  // fetch_sub returns the count before the decrement, so when several threads drop uses, just the
  // one that sees 1 destroys the reference.
  if (ref->useCount.fetch_sub(1) == 1) ctx->objOps->destroyCompRef(ctx, ref);
}

}  // namespace

// description() reads ref_, so ref_ must stay declared before rows_ in the class: members are
// initialised in declaration order.
ServedComponent::ServedComponent(std::shared_ptr<ServedSession> session, CompRef* ref)
    : session_(std::move(session)), ref_(ref), rows_(description().interfaces.size()) {}

ServedComponent::~ServedComponent() {
  CallCtx ctx;
  session_->bind(&ctx);
  dropUse(&ctx, ref_);
}

std::shared_ptr<ComponentObject> ServedComponent::interfaceAt(size_t row) {
  if (row >= rows_.size() || description().interfaces[row].outgoing) return nullptr;
  std::lock_guard lock(mutex_);
  // An expired entry means the earlier object is gone, and a new one takes its place. The lock
  // covers both lookup and store, so two threads asking for the same row get the same object.
  std::shared_ptr<ComponentObject> object = rows_[row].lock();
  if (!object) {
    object = std::make_shared<ComponentObject>(shared_from_this(), row);
    rows_[row] = object;
  }
  return object;
}

ComponentObject::ComponentObject(std::shared_ptr<ServedComponent> component, size_t row)
    : component_(std::move(component)), row_(row) {}

const RuxUuid& ComponentObject::iid() const {
  return component_->description().interfaces[row_].iid;
}

Status ComponentObject::invoke(transport::RemoteConnection& connection, uint16_t index,
                               const std::vector<wire::CallValue>& args, wire::Reply* reply) {
  const std::shared_ptr<ServedSession>& session = component_->session();
  session->link()->attach(&connection);
  int slot = remoteSlot(component_->description(), row_, index);
  if (slot < 0) return HQ_E_RUX_NO_METHOD;
  // The call holds the component for its whole length, whatever the slot's stub does.
  CompRef* ref = component_->ref();
  if (!runtime().objectOps.components().hold(ref)) return HQ_E_RUX_COMPONENT_GONE;
  CallCtx ctx;
  session->bind(&ctx);
  Status status = runDescribedCall(&ctx, session, connection, ref, row_,
                                   static_cast<size_t>(slot), index, args, reply);
  // The drop may destroy the reference, which needs a live context, so it comes before closeCtx.
  dropUse(&ctx, ref);
  ctx.ctxOps->closeCtx(&ctx, ctx.ctxOps);
  return status;
}

// Beside the component's own interfaces, the metadata interface is relayed to a caller of this
// process's own account.
std::shared_ptr<transport::RemoteObject> ComponentObject::query(const RuxUuid& iid) {
  int row = ruxRowOf(component_->description(), iid);
  if (row < 0) return metadataRelayFor(component_->session(), iid, runtime().metadata);
  return component_->interfaceAt(static_cast<size_t>(row));
}

Status ComponentObject::advise(transport::RemoteConnection& connection, const RuxUuid& eventIid,
                               uint32_t cookie,
                               std::unique_ptr<transport::RemoteSubscription>* out) {
  component_->session()->link()->attach(&connection);
  if (ruxRowOf(component_->description(), eventIid, true) < 0) return HQ_E_RUX_NO_INTERFACE;
  return subscribeRemote(component_, connection.events(), eventIid, cookie, out);
}

Status ComponentObject::reference(CallCtx* ctx, RuxInterface** out) {
  CompRef* ref = component_->ref();
  return ref->classObject->queryInterface(ref, ctx, &iid(), out);
}

}  // namespace hq::rux
