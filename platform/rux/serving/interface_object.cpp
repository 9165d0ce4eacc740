#include "platform/rux/serving/interface_object.h"

namespace hq::rux {

InterfaceObject::InterfaceObject(std::shared_ptr<ServedSession> session, RuxInterface* itf)
    : session_(std::move(session)), itf_(itf) {}

InterfaceObject::~InterfaceObject() {
  CallCtx ctx;
  session_->bind(&ctx);
  itf_->release(&ctx, nullptr);
}

Status InterfaceObject::invoke(transport::RemoteConnection&, uint16_t,
                               const std::vector<wire::CallValue>&, wire::Reply*) {
  return HQ_E_RUX_NO_METHOD;
}

std::shared_ptr<transport::RemoteObject> InterfaceObject::query(const RuxUuid&) { return nullptr; }

Status InterfaceObject::reference(CallCtx* ctx, RuxInterface** out) {
  itf_->addRef(ctx, nullptr);
  *out = itf_;
  return HQ_OK;
}

}  // namespace hq::rux
