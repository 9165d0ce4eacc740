// A queue server's hold on its queue, whichever transport: the connection, the open queue, and how
// a failure lets go of them.
#pragma once

#include "examples/hqserver/queue_mode.h"
#include "hq/mqi.h"

namespace hqserver {

class QueueLink {
 public:
  // The transport's MQDISC.
  using Disconnect = void (*)(PMQHCONN hconn, PMQLONG compCode, PMQLONG reason);

  QueueLink(const QueueSettings& settings, Disconnect disconnect)
      : settings_(settings), disconnect_(disconnect) {}

 protected:
  bool connected() const { return queue_ != MQHO_UNUSABLE_HOBJ; }
  // Logs a failed call on the queue and lets go of the connection; false.
  bool fail(const char* call, MQLONG compCode, MQLONG reason);
  // Closes the queue and ends the connection, those that are held.
  void disconnect();

  const QueueSettings& settings_;
  MQHCONN connection_ = MQHC_UNUSABLE_HCONN;
  MQHOBJ queue_ = MQHO_UNUSABLE_HOBJ;

 private:
  Disconnect disconnect_;
};

}  // namespace hqserver
