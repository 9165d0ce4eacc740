// What the references of one served connection share: the connection while it runs. A proxy the
// callee kept past the connection's end finds it gone instead of a freed connection.
#pragma once

#include <shared_mutex>

#include "hq/status.h"
#include "platform/rux/transport/remote_connection.h"

namespace hq::rux {

class ConnectionLink {
 public:
  // The connection is known from its first call on; nothing is attached once it was detached.
  // A connection already attached is left as it is without waiting: a call through the link may
  // hold it while a call back arrives on the same connection.
  void attach(transport::RemoteConnection* connection) {
    {
      std::shared_lock lock(mutex_);
      if (connection_ == connection || detached_) return;
    }
    std::unique_lock lock(mutex_);
    if (!detached_) connection_ = connection;
  }
  void detach() {
    std::unique_lock lock(mutex_);
    connection_ = nullptr;
    detached_ = true;
  }
  // Runs `use` with the connection, or answers HQ_E_CLOSED without it. Uses run at once; the
  // connection ends its calls before it is detached, so a use never holds the detach back long.
  template <class Use>
  Status with(Use&& use) {
    std::shared_lock lock(mutex_);
    return connection_ ? use(*connection_) : HQ_E_CLOSED;
  }

 private:
  std::shared_mutex mutex_;
  transport::RemoteConnection* connection_ = nullptr;
  bool detached_ = false;
};

}  // namespace hq::rux
