// The handle of a remote-call connection this process opened as the caller: calls and queries on
// the peer's references, and the served component's interfaces exported as call inputs. The
// connection itself belongs to the set of served connections, which finishes it; the handle
// only shuts its stream.
#pragma once

#include <memory>

#include "hq/byte_stream.h"
#include "hq/rux.h"
#include "platform/rux/serving/component_object.h"
#include "platform/rux/transport/remote_connection.h"

namespace hq::rux {

class OpenedConnection final : public RuxPeerConnection {
 public:
  OpenedConnection(std::shared_ptr<transport::RemoteConnection> connection,
                   std::shared_ptr<ByteStream> stream, std::shared_ptr<ServedComponent> component,
                   const wire::WireRef& root);

  RuxPeerRef root() const override { return {root_.exportId, root_.iid}; }
  Status query(const RuxPeerRef& of, const RuxUuid& iid, RuxPeerRef* out) override;
  Status call(const RuxPeerRef& target, uint16_t index, const RuxCallInput* inputs,
              uint32_t count, uint32_t timeoutMs, uint32_t* result) override;
  Status queryAsync(const RuxPeerRef& of, const RuxUuid& iid, RuxPeerAnswer* answer) override;
  Status callAsync(const RuxPeerRef& target, uint16_t index, const RuxCallInput* inputs,
                   uint32_t count, RuxPeerAnswer* answer) override;
  void settle() override { connection_->settle(); }
  void release(const RuxPeerRef& ref) override;
  Status ended() const override { return connection_->ended(); }
  uint64_t connectionId() const override { return component_->session()->connectionId(); }
  void close() override;

  // `of` as a counted reference of its own (a use more of the peer's export), which calls and
  // queries the peer like any reference a peer handed over, and outlives this handle: once the
  // connection ended it answers HQ_E_NONE_AVAILABLE.
  Status reference(const RuxPeerRef& of, RuxInterface** out);

 private:
  ~OpenedConnection() = default;

  Status value(const RuxCallInput& input, wire::CallValue* out);
  Status values(const RuxCallInput* inputs, uint32_t count, std::vector<wire::CallValue>* out);

  std::shared_ptr<transport::RemoteConnection> connection_;
  std::shared_ptr<ByteStream> stream_;
  std::shared_ptr<ServedComponent> component_;
  const wire::WireRef root_;
};

}  // namespace hq::rux
