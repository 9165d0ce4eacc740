// A reference a method handed out, exported to the peer: the export holds one use of it, which
// goes back when the peer releases the export or the connection ends. The peer can hold it and
// hand it back; calls through it are not served, as the runtime knows no class behind it.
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

  Status invoke(transport::RemoteConnection& connection, uint16_t index,
                const std::vector<wire::CallValue>& args, wire::Reply* reply) override;
  std::shared_ptr<transport::RemoteObject> query(const RuxUuid& iid) override;
  Status reference(CallCtx* ctx, RuxInterface** out) override;

 private:
  std::shared_ptr<ServedSession> session_;
  RuxInterface* itf_;
};

}  // namespace hq::rux
