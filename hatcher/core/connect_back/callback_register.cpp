// A version-2 launched server is registered on its Connect Back connection: the socket leaves the
// listener as a stream, and the remote-call registration (SetActivity) runs over it within the
// launch time-out.
#include <cstring>
#include <vector>

#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/connect_back/callback_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/activity/launched_registration.h"
#include "hatcher/launch/child_rec.h"
#include "hq/hqequ.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

constexpr uint32_t kPrereadMax = 64 * 1024;

// The bytes the listener read before the hello was handled may come back with the stream: the
// hello is the Connect Back protocol's, what follows it the session's.
uint32_t skipHello(const ListenerConnection* connection, const std::vector<uint8_t>& preread,
                   uint32_t size, uint32_t helloSize) {
  const ListenerAcceptInfo* info = connection->acceptInfo;
  if (!info || size < helloSize || info->count < helloSize) return 0;
  return std::memcmp(preread.data(), info->data, helloSize) == 0 ? helloSize : 0;
}

}  // namespace

Status shtcCallbackRegister(HatcherState* state, CallCtx* ctx, ChildRec* child,
                            ListenerConnection* connection) {
  std::vector<uint8_t> preread(kPrereadMax);
  uint32_t size = 0;
  ByteStream* stream = nullptr;
  Status status =
      state->listener->takeStream(connection, &stream, preread.data(), kPrereadMax, &size);
  if (status != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, status);
    return status;
  }
  uint32_t skip = skipHello(connection, preread, size, child->helloSize);
  status = shtcLaunchedRegister(state, child, stream, preread.data() + skip, size - skip);
  // Whoever waits for the start (the launched-server list) sees the server once it registered.
  if (child->startSignal) child->startSignal->post(status);
  // A server whose client's session was over before its registration completed has ended as
  // servers do, having served that client.
  if (status == HQ_E_CLOSED && child->tookClient) {
    child->connectionDone = 1;
    shtcCallbackFireStart(state, ctx, child);
    return HQ_OK;
  }
  if (status != HQ_OK) return status;
  LogicalServerDef* logical = child->serverDef ? child->serverDef->logicalServer : nullptr;
  if (shtcCallbackWake(child, HQ_OK) && logical) shtcLogicalServerRecordAccess(logical, u"Success");
  shtcCallbackFireStart(state, ctx, child);
  return HQ_OK;
}

}  // namespace hq
