// Until launching exists there is no launched server: every entry about one answers that it is
// not known, and the protocols that serve clients refuse the connection. A method slot whose work
// is not built refuses the call: it never claims to have done it.
#include "hatcher/core/pending_neighbours.h"

#include "hatcher/core/bridge_protocol.h"
#include "hatcher/core/protocol_bindings.h"
#include "hq/rux.h"

namespace hq {

Status shtcCbStopServer(HatcherCallbacks*, StatusSink*, uint8_t, const uint8_t*) {
  return SHTC_E_SERVER_NOT_FOUND;
}

Status shtcCbLaunchOnPort(HatcherCallbacks*, StatusSink*, const char16_t*, uint32_t, uint32_t,
                          const uint8_t*, int32_t) {
  return HQ_E_NOT_SUPPORTED;
}

Status shtcCbServerGone(HatcherCallbacks*, StatusSink*, const uint8_t*, uint32_t) {
  return SHTC_E_SERVER_NOT_FOUND;
}

Status shtcCbReconnectListen(HatcherCallbacks*, CallCtx*, const uint8_t*, uint32_t*) {
  return SHTC_E_CONTEXT_503;
}

Status shtcPendingSlot(Component*, CallCtx* ctx, ArgCell*) {
  ctx->resultCode = HQ_E_NOT_SUPPORTED;
  return ctx->callStatus->failCallStatus(ctx, HQ_E_NOT_SUPPORTED);
}

Status shtcChildEndedWorker(void*, void*, WorkerPool*, WorkCompletion* completion) {
  return completion->complete(completion);
}

Status shtcBridgeFindServer(BridgeConversation*, StatusSink*) { return HQ_E_NOT_SUPPORTED; }
Status shtcCallbackAccept(ProtocolBinding*, ListenerConnection*) { return HQ_E_NOT_SUPPORTED; }

}  // namespace hq
