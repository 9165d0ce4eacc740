// The runtime's generic server log: the server appender on the kernel's logger tree, views of it,
// and the levels of the tree's loggers read and set as a stream log configuration.
#pragma once

#include "hq/kernel.h"
#include "hq/rux_server_services.h"
#include "platform/rux/services/server_appender.h"

namespace hq::rux {

class ServerLog final : public RuxServerLogOps {
 public:
  // The appender takes the records `kernel` writes from now on (again after a kernel came back).
  void attach(HostKernel* kernel);
  ServerAppender& appender() { return appender_; }

  Status clearAppender(CompRef* ref, CallCtx* ctx) override;
  Status getAppenderView(CompRef* ref, CallCtx* ctx, RuxString* filter,
                         RuxInterface** retval) override;
  Status getStreamLogCfg(CompRef* ref, CallCtx* ctx, RuxArray** retval) override;
  // A null configuration changes nothing. A malformed one fails with HQ_E_RUX_LOG_CONFIG and a
  // text naming its first bad entry.
  Status setStreamLogCfg(CompRef* ref, CallCtx* ctx, RuxArray* logCfg) override;

 private:
  ServerAppender appender_;
};

}  // namespace hq::rux
