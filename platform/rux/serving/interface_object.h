// A reference a method handed out, exported to the peer: the export holds one use of it, which
// goes back when the peer releases the export or the connection ends. The peer can hold it and
// hand it back. A runtime class's reference is callable through its class description (its
// methods, its other interfaces). A reference to an object of another connection's peer (a
// launched server's interface the hatcher holds) passes calls and queries on to that peer, as
// this process; references in its answers are exported in turn. Calls through any other
// reference are refused, as the runtime knows no class behind it.
#pragma once

#include <memory>

#include "platform/rux/serving/served_object.h"
#include "platform/rux/serving/served_session.h"

namespace hq::rux {

class InterfaceObject final : public ServedObject {
 public:
  // Takes the caller's use of `itf`.
  InterfaceObject(std::shared_ptr<ServedSession> session, RuxInterface* itf);
  ~InterfaceObject() override;

  // HQ_E_RUX_NO_METHOD for a reference of no runtime class and no other peer's, or an index that
  // names no method a remote caller may call; else as a served component's call. A call passed
  // on with a reference among its arguments is refused (HQ_E_RUX_VALUE_KIND): a reference of
  // this connection's peer means nothing to the other.
  Status invoke(transport::RemoteConnection& connection, uint16_t index,
                const std::vector<wire::CallValue>& args, wire::Reply* reply) override;
  // Another interface of a runtime class's component (or of the other peer's object), as a
  // reference of its own.
  std::shared_ptr<transport::RemoteObject> query(const RuxUuid& iid) override;
  Status reference(CallCtx* ctx, RuxInterface** out) override;

  // The interface a runtime class's reference stands for (its export's id), else null.
  static const RuxUuid* runtimeIid(RuxInterface* itf);

 private:
  Status passOn(transport::RemoteConnection& connection, uint16_t index,
                const std::vector<wire::CallValue>& args, wire::Reply* reply);

  std::shared_ptr<ServedSession> session_;
  RuxInterface* itf_;
};

}  // namespace hq::rux
