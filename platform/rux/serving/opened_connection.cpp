#include "platform/rux/serving/opened_connection.h"

#include <chrono>

#include "platform/rux/serving/remote_reference.h"

namespace hq::rux {

namespace {

wire::WireRef peerExport(const RuxPeerRef& ref) {
  return wire::WireRef{wire::kRefSenderExport, ref.exportId, ref.iid};
}

// References among a call's outputs are not kept: their uses go back at once.
void dropOutputReferences(transport::RemoteConnection& connection, const wire::Reply& reply) {
  for (const wire::CallValue& output : reply.outputs)
    if (const auto* ref = std::get_if<wire::WireRef>(&output.data);
        ref && ref->exportId && ref->origin == wire::kRefSenderExport)
      connection.release(*ref);
}

}  // namespace

OpenedConnection::OpenedConnection(std::shared_ptr<transport::RemoteConnection> connection,
                                   std::shared_ptr<ByteStream> stream,
                                   std::shared_ptr<ServedComponent> component,
                                   const wire::WireRef& root)
    : connection_(std::move(connection)),
      stream_(std::move(stream)),
      component_(std::move(component)),
      root_(root) {}

Status OpenedConnection::query(const RuxPeerRef& of, const RuxUuid& iid, RuxPeerRef* out) {
  wire::WireRef found;
  Status status = connection_->query(peerExport(of), iid, &found);
  if (status == HQ_OK) *out = RuxPeerRef{found.exportId, found.iid};
  return status;
}

// Strings and integers go as they are; an interface is the served component's, exported with
// one use the peer hands back by its release.
Status OpenedConnection::value(const RuxCallInput& input, wire::CallValue* out) {
  out->kind = input.kind;
  switch (input.kind) {
    case RUX_ARG_STRING:
      out->data = input.text ? std::optional<std::u16string>(std::u16string(input.text, input.units))
                             : std::nullopt;
      return HQ_OK;
    case RUX_ARG_I32: out->data = input.i32; return HQ_OK;
    case RUX_ARG_INTERFACE: {
      int row = ruxRowOf(component_->description(), input.iid);
      std::shared_ptr<ComponentObject> object =
          row < 0 ? nullptr : component_->interfaceAt(static_cast<size_t>(row));
      if (!object) return HQ_E_RUX_NO_INTERFACE;
      wire::WireRef ref;
      Status status = connection_->exportObject(object, input.iid, &ref);
      out->data = ref;
      return status;
    }
    default: return HQ_E_INVALID_ARG;
  }
}

Status OpenedConnection::values(const RuxCallInput* inputs, uint32_t count,
                                std::vector<wire::CallValue>* out) {
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i)
    if (Status status = value(inputs[i], &(*out)[i]); status != HQ_OK) return status;
  return HQ_OK;
}

Status OpenedConnection::call(const RuxPeerRef& target, uint16_t index,
                              const RuxCallInput* inputs, uint32_t count, uint32_t timeoutMs,
                              uint32_t* result) {
  std::vector<wire::CallValue> args;
  if (Status status = values(inputs, count, &args); status != HQ_OK) return status;
  wire::Reply reply;
  Status status = connection_->call(peerExport(target), index, std::move(args), &reply,
                                    std::chrono::milliseconds(timeoutMs));
  if (status != HQ_OK) return status;
  dropOutputReferences(*connection_, reply);
  *result = reply.status;
  return HQ_OK;
}

// The answers run on the connection's own threads, which the connection outlives. An answer may
// also come on another thread while the request is still being sent (the connection ended by the
// stop fails it at once) and let go of this object's owner: the request holds its own share of
// the connection until it returns.
Status OpenedConnection::callAsync(const RuxPeerRef& target, uint16_t index,
                                   const RuxCallInput* inputs, uint32_t count,
                                   RuxPeerAnswer* answer) {
  std::vector<wire::CallValue> args;
  if (Status status = values(inputs, count, &args); status != HQ_OK) return status;
  std::shared_ptr<transport::RemoteConnection> connection = connection_;
  transport::RemoteConnection* answering = connection.get();
  return connection->callAsync(peerExport(target), index, std::move(args),
                               [answering, answer](Status status, wire::Reply reply) {
                                 if (status == HQ_OK) dropOutputReferences(*answering, reply);
                                 answer->answered(status, status == HQ_OK ? reply.status : 0, {});
                               });
}

Status OpenedConnection::queryAsync(const RuxPeerRef& of, const RuxUuid& iid,
                                    RuxPeerAnswer* answer) {
  std::shared_ptr<transport::RemoteConnection> connection = connection_;
  return connection->queryAsync(peerExport(of), iid, [answer](Status status, wire::WireRef found) {
    answer->answered(status, 0, RuxPeerRef{found.exportId, found.iid});
  });
}

Status OpenedConnection::reference(const RuxPeerRef& of, RuxInterface** out) {
  *out = nullptr;
  if (!of.exportId) return HQ_E_INVALID_ARG;
  if (Status status = connection_->addRef(peerExport(of)); status != HQ_OK) return status;
  // Its references reach the peer through the session's link, known before the peer calls.
  component_->session()->link()->attach(connection_.get());
  *out = RemoteReference::make(component_->session()->remoteSide(), peerExport(of));
  return *out ? HQ_OK : HQ_E_NOMEM;
}

void OpenedConnection::release(const RuxPeerRef& ref) {
  if (ref.exportId && connection_->ended() == HQ_OK) connection_->release(peerExport(ref));
}

// The peer sees the stream end and drops every use this side held; the set of served
// connections joins the connection's threads.
void OpenedConnection::close() {
  stream_->shutdown();
  delete this;
}

}  // namespace hq::rux
