/*
 * Ties the local socket's life to the runtime's: open() may make the socket, start() loads the
 * runtime and lets the socket accept, and end() shuts both down in order.
 */
#include "platform/host/remote_serving.h"

#include "hq/kernel.h"
#include "hq/logger.h"
#include "hq/rux.h"

namespace hq {

RemoteServing::~RemoteServing() {
  end();
  if (runtime_) runtime_->release();
}

bool RemoteServing::open(const std::string& socketPath, std::string* error) {
  if (socketPath.empty()) return true;
  local_ = std::make_unique<LocalRuxSocket>(
      kernel_->loggerService()->hqLoggerByName(u"App.ServerHatcher", 17));
  return local_->open(socketPath, error);
}

bool RemoteServing::start(std::string* error) {
  runtime_ = static_cast<RuxExtension*>(kernel_->hqExtLoad(u"hqruxen", 7, kernel_->statusSink()));
  if (!runtime_) {
    *error = "the runtime hqruxen cannot be loaded";
    return false;
  }
  return !local_ || local_->start(runtime_, error);
}

void RemoteServing::end() {
  // Closed first, so no new connection reaches the runtime while it ends the others.
  if (local_) local_->close();
  if (runtime_ && !ended_) runtime_->endConnections();
  ended_ = true;
}

}  // namespace hq
