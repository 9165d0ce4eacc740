/*
 * Runs one described method for a remote caller. remoteSlot maps an interface row and method index
 * to a slot; runDescribedCall then converts the wire values to cells, invokes the class's stub on
 * a record of them and builds the reply from the same cells.
 */
#include "platform/rux/serving/described_call.h"

#include "platform/rux/serving/call_cells.h"
#include "platform/rux/transport/class_proxy.h"

namespace hq::rux {

namespace {

// The sink index of a call that came over a remote-call connection.
constexpr int16_t kNetworkSink = 1;

}  // namespace

int remoteSlot(const RuxClassDesc& cls, size_t row, uint16_t index) {
  int slot = ruxSlotAt(cls, row, index);
  // The sign test comes first because a negative slot must not index methods.
  return slot >= 0 && transport::ruxRemotelyCallable(cls.methods[slot]) ? slot : -1;
}

Status runDescribedCall(CallCtx* ctx, const std::shared_ptr<ServedSession>& session,
                        transport::RemoteConnection& connection, CompRef* ref, size_t row,
                        size_t slot, uint16_t index, const std::vector<wire::CallValue>& args,
                        wire::Reply* reply) {
  const RuxMethodDesc& method = ref->classObject->description().methods[slot];
  CallCells cells(ctx, session, connection);
  // Arguments that do not convert end the call here, before the stub has run.
  if (Status status = cells.take(method, args); status != HQ_OK) return status;
  CallRecord record;
  record.compRef = ref;
  record.interfaceIndex = static_cast<int16_t>(row);
  record.methodIndex = static_cast<int16_t>(index);
  record.sinkIndex = kNetworkSink;
  record.argCount = cells.count();
  record.cells = cells.cells();
  ref->classObject->invoke(slot, &record, ctx);
  return cells.answer(method, record.result, reply);
}

}  // namespace hq::rux
