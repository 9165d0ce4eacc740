// A component's interface as a served connection exports it. A call names a method of the
// interface; the class description gives the slot and the kinds of its arguments, the runtime
// makes the argument cells and a call record, and the class's invoke stub runs the method in a
// context of the connection's session.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/rux/serving/served_object.h"
#include "platform/rux/serving/served_session.h"

namespace hq::rux {

class ComponentObject;

// The component one connection serves: one use of its reference while any of its interfaces is
// exported, and each interface exported as one object, so it keeps its export id.
class ServedComponent : public std::enable_shared_from_this<ServedComponent> {
 public:
  // Takes the caller's use of `ref`.
  ServedComponent(std::shared_ptr<ServedSession> session, CompRef* ref);
  ~ServedComponent();
  ServedComponent(const ServedComponent&) = delete;
  ServedComponent& operator=(const ServedComponent&) = delete;

  // The object of interface row `row`; null for a row that is not an incoming interface.
  std::shared_ptr<ComponentObject> interfaceAt(size_t row);

  const std::shared_ptr<ServedSession>& session() const { return session_; }
  CompRef* ref() const { return ref_; }
  const RuxClassDesc& description() const { return ref_->classObject->description(); }

 private:
  std::shared_ptr<ServedSession> session_;
  CompRef* ref_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<ComponentObject>> rows_;
};

class ComponentObject final : public ServedObject {
 public:
  ComponentObject(std::shared_ptr<ServedComponent> component, size_t row);

  // HQ_E_RUX_NO_METHOD for an index that names no method a remote caller may call (slot 8),
  // HQ_E_RUX_VALUE_KIND for arguments not as described, HQ_E_RUX_COMPONENT_GONE once the
  // component is no longer served.
  Status invoke(transport::RemoteConnection& connection, uint16_t index,
                const std::vector<wire::CallValue>& args, wire::Reply* reply) override;
  std::shared_ptr<transport::RemoteObject> query(const RuxUuid& iid) override;
  // Subscribes the peer to an outgoing interface of the component (HQ_E_RUX_NO_INTERFACE for any
  // other interface id), through the class object's advise.
  Status advise(transport::RemoteConnection& connection, const RuxUuid& eventIid, uint32_t cookie,
                std::unique_ptr<transport::RemoteSubscription>* out) override;
  Status reference(CallCtx* ctx, RuxInterface** out) override;

  const RuxUuid& iid() const;

 private:
  std::shared_ptr<ServedComponent> component_;
  size_t row_;
};

}  // namespace hq::rux
