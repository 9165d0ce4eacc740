// The reference a launched server hands over when it registers, with the calls the Server Hatcher
// makes on it: its launched-server interface (Abandon, Close) and its administration interface
// (StopServer, DeferredStopServer). An interface the server does not offer answers its query's
// failure status.
#pragma once

#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

class RuxPeerConnection;

class LaunchedServerRef {
 public:
  virtual Status abandon(CallCtx* ctx) = 0;
  virtual Status close(CallCtx* ctx) = 0;
  // HQ_OK when the server offers the administration interface.
  virtual Status administration(CallCtx* ctx) = 0;
  virtual Status stopServer(CallCtx* ctx) = 0;
  virtual Status deferredStopServer(CallCtx* ctx) = 0;
  // Asks the server to listen for its reconnecting client on port: HQ_E_RUX_NO_INTERFACE when it
  // offers no LaunchedRuxServer_1_0 (a reference that knows no such interface), and
  // HQ_E_LAUNCHED_SERVER_ERROR when it did not begin.
  virtual Status beginReconnectListen(CallCtx* /*ctx*/, uint32_t /*port*/) { return HQ_E_RUX_NO_INTERFACE; }
  virtual void release(CallCtx* ctx) = 0;
  // The remote-call connection the server registered on, or null (valid until release).
  virtual RuxPeerConnection* registration() { return nullptr; }

 protected:
  ~LaunchedServerRef() = default;
};

}  // namespace hq
