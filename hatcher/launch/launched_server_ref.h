// The reference a launched server hands over when it registers, with the calls the Server Hatcher
// makes on it: its launched-server interface (Abandon, Close) and its administration interface
// (StopServer, DeferredStopServer). An interface the server does not offer answers its query's
// failure status.
#pragma once

#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

class LaunchedServerRef {
 public:
  virtual Status abandon(CallCtx* ctx) = 0;
  virtual Status close(CallCtx* ctx) = 0;
  // HQ_OK when the server offers the administration interface.
  virtual Status administration(CallCtx* ctx) = 0;
  virtual Status stopServer(CallCtx* ctx) = 0;
  virtual Status deferredStopServer(CallCtx* ctx) = 0;
  virtual void release(CallCtx* ctx) = 0;

 protected:
  ~LaunchedServerRef() = default;
};

}  // namespace hq
