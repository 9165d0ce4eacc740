/*
 * Translates a remote call in both directions. remoteCallArgs turns each caller value into a call
 * value at the same position, exporting interface inputs on the connection. remoteCallAnswer takes
 * the reply, sorts out exceptions and failed statuses first, and then fills the declared outputs
 * in order. References are what need care: each one the peer sent as its own export carries a use,
 * which either passes to a value or is handed back through dropReferences when the answer is not
 * accepted.
 */
#include "platform/rux/serving/remote_call_values.h"

#include "platform/rux/serving/component_object.h"
#include "platform/rux/serving/peer_call_status.h"
#include "platform/rux/wire/wire_limits.h"

namespace hq::rux {

namespace {

Status inputValue(transport::RemoteConnection& connection, ServedComponent* served,
                  const RuxRemoteValue& value, wire::CallValue* out) {
  out->kind = value.kind;
  switch (value.kind) {
    case RUX_ARG_STRING:
      // A null string travels as an empty optional, which keeps it apart from a string of length
      // zero.
      out->data = value.nullText ? std::optional<std::u16string>() : value.text;
      return HQ_OK;
    case RUX_ARG_I32: out->data = value.i32; return HQ_OK;
    case RUX_ARG_BOOL: out->data = value.flag != 0; return HQ_OK;
    case RUX_ARG_UUID: out->data = value.uuid; return HQ_OK;
    case RUX_ARG_ARRAY:
      // The first list that is not empty decides the element type, in the order uuids, reals,
      // numbers, strings. With all four empty the array goes out as an empty array of strings, not
      // as a null one.
      if (!value.uuids.empty()) out->data = std::optional<wire::WireElements>(value.uuids);
      else if (!value.reals.empty()) out->data = std::optional<wire::WireElements>(value.reals);
      else if (!value.numbers.empty()) out->data = std::optional<wire::WireElements>(value.numbers);
      else out->data = std::optional<wire::WireElements>(value.strings);
      return HQ_OK;
    case RUX_ARG_INTERFACE: {
      // Row -1 stands for both nothing served and an interface the component does not describe;
      // either way there is no object to export.
      int row = served ? ruxRowOf(served->description(), value.iid) : -1;
      std::shared_ptr<ComponentObject> object =
          row < 0 ? nullptr : served->interfaceAt(static_cast<size_t>(row));
      if (!object) return HQ_E_RUX_NO_INTERFACE;
      wire::WireRef ref;
      Status status = connection.exportObject(object, value.iid, &ref);
      out->data = ref;
      return status;
    }
    default:
      // An output only declares its kind and carries no data; what is neither a listed input nor
      // an output is refused.
      if (!ruxArgIsOutput(value.kind)) return HQ_E_INVALID_ARG;
      out->data = std::monostate{};
      return HQ_OK;
  }
}

// A reference the reply carries: the peer's own becomes a reference of this side, one of ours it
// hands back becomes the runtime reference it stands for.
Status received(CallCtx* ctx, transport::RemoteConnection& connection,
                const std::shared_ptr<const RemoteSide>& side, const wire::WireRef& ref,
                RuxInterface** out) {
  *out = nullptr;
  // Export id 0 is the null reference: a valid answer that leaves *out null.
  if (ref.exportId == 0) return HQ_OK;
  if (ref.origin == wire::kRefSenderExport) {
    *out = RemoteReference::make(side, ref);
    return *out ? HQ_OK : HQ_E_NOMEM;
  }
  RuxUuid iid;
  auto* object = dynamic_cast<ServedObject*>(connection.exported(ref.exportId, &iid).get());
  if (!object || !(iid == ref.iid) || !ctx) return HQ_E_PEER_CALL_FAILED;
  return object->reference(ctx, out);
}

Status outputValue(CallCtx* ctx, transport::RemoteConnection& connection,
                   const std::shared_ptr<const RemoteSide>& side, wire::CallValue& from,
                   RuxRemoteValue* to) {
  // The kind picks the std::get below, which throws when the data holds another alternative, so a
  // mismatch is turned away first.
  if (from.kind != to->kind) return HQ_E_PEER_CALL_FAILED;
  wire::WireData& data = from.data;
  switch (to->kind) {
    case RUX_ARG_STRING_OUT: {
      auto& text = std::get<std::optional<std::u16string>>(data);
      to->nullText = !text;
      to->text = text ? std::move(*text) : std::u16string();
      return HQ_OK;
    }
    case RUX_ARG_I32_OUT: to->i32 = std::get<int32_t>(data); return HQ_OK;
    case RUX_ARG_BOOL_OUT: to->flag = std::get<bool>(data) ? 1 : 0; return HQ_OK;
    case RUX_ARG_DOUBLE_OUT: to->real = std::get<double>(data); return HQ_OK;
    case RUX_ARG_UUID_OUT: to->uuid = std::get<RuxUuid>(data); return HQ_OK;
    case RUX_ARG_ARRAY_OUT: {
      auto& elements = std::get<std::optional<wire::WireElements>>(data);
      // All four lists are emptied first, so elements from an earlier call cannot remain beside
      // the new ones. A null array and an empty one therefore look the same to the caller: no
      // elements in any list.
      to->strings.clear();
      to->uuids.clear();
      to->reals.clear();
      to->numbers.clear();
      if (!elements) return HQ_OK;
      if (auto* texts = std::get_if<std::vector<std::u16string>>(&*elements)) to->strings = std::move(*texts);
      else if (auto* uuids = std::get_if<std::vector<RuxUuid>>(&*elements)) to->uuids = std::move(*uuids);
      else if (auto* reals = std::get_if<std::vector<double>>(&*elements)) to->reals = std::move(*reals);
      else if (auto* numbers = std::get_if<std::vector<int32_t>>(&*elements)) to->numbers = std::move(*numbers);
      else return HQ_E_PEER_CALL_FAILED;
      return HQ_OK;
    }
    case RUX_ARG_INTERFACE_OUT:
      return received(ctx, connection, side, std::get<wire::WireRef>(data), &to->reference);
    default: return HQ_E_PEER_CALL_FAILED;
  }
}

// Gives back the references of a reply that is not accepted. The first loop covers those still in
// the reply's outputs, the second those already moved into values. A reference is in one place
// only, because remoteCallAnswer clears an output once its value has taken it over; otherwise its
// use would be returned twice.
void dropReferences(CallCtx* ctx, transport::RemoteConnection& connection,
                    const std::vector<wire::CallValue>& outputs, RuxRemoteValue* values,
                    uint32_t count) {
  for (const wire::CallValue& output : outputs)
    if (const auto* ref = std::get_if<wire::WireRef>(&output.data);
        ref && ref->exportId && ref->origin == wire::kRefSenderExport)
      connection.release(*ref);
  for (uint32_t i = 0; i < count; ++i)
    if (values[i].kind == RUX_ARG_INTERFACE_OUT && values[i].reference) {
      values[i].reference->release(ctx, nullptr);  // a reference of the peer's hands its use back
      values[i].reference = nullptr;
    }
}

}  // namespace

Status remoteCallArgs(transport::RemoteConnection& connection, ServedComponent* served,
                      const RuxRemoteValue* values, uint32_t count,
                      std::vector<wire::CallValue>* args) {
  args->assign(count, {});
  for (uint32_t i = 0; i < count; ++i)
    if (Status status = inputValue(connection, served, values[i], &(*args)[i]); status != HQ_OK)
      return status;
  return HQ_OK;
}

Status remoteCallAnswer(CallCtx* ctx, transport::RemoteConnection& connection,
                        const std::shared_ptr<const RemoteSide>& side, wire::Reply reply,
                        RuxRemoteValue* values, uint32_t count, RuxRemoteFault* fault) {
  if (reply.status == wire::kExceptionStatus) {
    if (fault) {
      fault->exceptionId = reply.exceptionId;
      fault->exceptionCode = reply.exceptionCode;
      fault->nullText = !reply.exceptionText;
      fault->text = reply.exceptionText ? std::move(*reply.exceptionText) : std::u16string();
    }
    // The count is 0 because nothing of this reply has reached the values yet, so whatever they
    // hold is left alone.
    dropReferences(ctx, connection, reply.outputs, values, 0);
    return peerExceptionStatus(reply.exceptionId);
  }
  // A failed method's status passes through unchanged and its outputs are not read, but references
  // among them still go back.
  if (reply.status != HQ_OK) {
    dropReferences(ctx, connection, reply.outputs, values, 0);
    return reply.status;
  }
  // Counts reply outputs, while i counts all values, inputs included. For the kinds I32,
  // STRING_OUT, BOOL, I32_OUT, output 0 goes to values[1] and output 1 to values[3].
  size_t next = 0;
  Status status = HQ_OK;
  for (uint32_t i = 0; i < count && status == HQ_OK; ++i) {
    if (!ruxArgIsOutput(values[i].kind)) continue;
    if (next == reply.outputs.size()) {
      status = HQ_E_PEER_CALL_FAILED;
      break;
    }
    wire::CallValue& output = reply.outputs[next++];
    status = outputValue(ctx, connection, side, output, &values[i]);
    // Taken over by the value: not handed back below.
    if (status == HQ_OK && values[i].kind == RUX_ARG_INTERFACE_OUT) output.data = std::monostate{};
  }
  // Outputs left over are as wrong as missing ones: three sent for two declared fails the call,
  // though both values were filled.
  if (status == HQ_OK && next != reply.outputs.size()) status = HQ_E_PEER_CALL_FAILED;
  // If the second of two interface outputs fails, the first is released through its value and the
  // second straight from the reply.
  if (status != HQ_OK) dropReferences(ctx, connection, reply.outputs, values, count);
  return status;
}

}  // namespace hq::rux
