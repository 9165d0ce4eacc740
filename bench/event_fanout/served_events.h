// The measured way of the fan-out: a ServerHatcher component record with its two event sources,
// served by the runtime on local socket pairs, with subscribers on HatcherEvents each over a
// remote-call connection of its own. One firing is ServerStart through the class's firer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench/event_fanout/receipts.h"
#include "hatcher/class/component.h"
#include "hatcher/class/server_hatcher_class.h"
#include "hq/call_ctx.h"
#include "platform/rux/serving/served_connections.h"
#include "platform/rux/transport/class_proxy.h"

namespace eventfanout {

class ServedEvents {
 public:
  // The kernel (hqKernel) must be there and stay until this ends.
  ServedEvents();
  ~ServedEvents();
  ServedEvents(const ServedEvents&) = delete;
  ServedEvents& operator=(const ServedEvents&) = delete;

  // Serves the component and subscribes `count` connections; false with *error saying why.
  bool start(size_t count, std::string* error);
  // Microseconds from the firing until the last subscriber's handler has the event; negative
  // when the firing failed or a subscriber did not get it.
  double once();

 private:
  struct Subscriber {
    std::unique_ptr<hq::transport::RemoteConnection> connection;
    std::unique_ptr<hq::transport::ClassProxy> proxy;
  };

  bool subscribe(std::string* error);
  bool nameAdministrator(std::string* error);

  hq::CallCtx ctx_;
  bool bound_ = false;
  hq::MemPool* pool_ = nullptr;
  std::unique_ptr<hq::ServerHatcherClass> class_;
  hq::Component component_;
  hq::CompRef* ref_ = nullptr;
  bool registered_ = false;
  std::string accessPath_;
  std::unique_ptr<hq::rux::ServedConnections> served_;
  std::vector<Subscriber> subscribers_;
  Receipts receipts_;
};

}  // namespace eventfanout
