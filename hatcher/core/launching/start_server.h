// The class's StartServer slot (in-process only): one server process started for a definition of
// the current configuration, returning once the server has connected back or the start failed.
#pragma once

#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

struct Component;
struct ServerDef;

// The start request of the class's StartServer slot: the configuration generation the caller
// read the definition under, and the definition.
struct ShtcStartRequest {
  double generation;
  ServerDef* def;
};

// Starts the definition's server and waits for it to connect back, at most the definition's
// launch time-out (60 s when it has none). A request of another generation than the current one
// fails at once with SHTC_E_CONFIG_BUSY. A server that ends first fails the call with its end
// reason (HQ_E_SERVER_ENDED when it has none); one that does not come in time is stopped and
// removed, and the call fails with SHTC_E_LAUNCH_TIMEOUT. No failure leaves a process running.
Status shtcStartServer(Component* component, CallCtx* ctx, ShtcStartRequest* request);

}  // namespace hq
