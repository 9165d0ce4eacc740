/*
 * Registers this object with the runtime as its server host and withdraws it again, holding a
 * reference to the runtime in between.
 */
#include "platform/host/server_host.h"

#include <signal.h>
#include <unistd.h>

#include "hatcher/core/hatcher_state.h"
#include "hq/hqruxpeb.h"
#include "hq/kernel.h"
#include "hq/rux.h"

namespace hq {

LentServerHost::LentServerHost(HostKernel* kernel, HatcherState* state) : state_(state) {
  runtime_ = static_cast<RuxExtension*>(kernel->hqExtLoad(u"hqruxen", 7, kernel->statusSink()));
  if (runtime_) runtime_->setServerHost(this);
}

LentServerHost::~LentServerHost() { takeBack(); }

void LentServerHost::takeBack() {
  if (!runtime_) return;
  // Withdrawn before the release, while the runtime is still held; the null pointer makes a second
  // call harmless.
  runtime_->setServerHost(nullptr);
  runtime_->release();
  runtime_ = nullptr;
}

ServerRuntime* LentServerHost::serverRuntime() {
  return static_cast<ServerRuntime*>(state_->serverRuntime);
}

void LentServerHost::stop() { ::kill(::getpid(), SIGTERM); }

}  // namespace hq
