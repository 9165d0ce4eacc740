// What a remote-call connection exports: an object the peer calls by export id.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hq/rux_data.h"
#include "hq/status.h"
#include "platform/rux/wire/call_value.h"
#include "platform/rux/wire/frame_bodies.h"

namespace hq::transport {

class RemoteConnection;

// A subscription an advise made on an exported object.
class RemoteSubscription {
 public:
  virtual ~RemoteSubscription() = default;
  // Detaches the subscriber from the source (the unadvise); called once, by the connection, on an
  // unadvise or at its end. Its status answers the peer's unadvise.
  virtual Status cancel() = 0;
};

class RemoteObject {
 public:
  virtual ~RemoteObject() = default;

  // Runs `method` of the interface the object was exported under, on a worker of the connection
  // (it may call the peer in turn). HQ_OK: the reply is sent, with the method's result in
  // reply->status and its outputs in declaration order. Any other status is sent as an error
  // frame for the call (HQ_E_RUX_NO_METHOD, HQ_E_RUX_VALUE_KIND).
  virtual Status invoke(RemoteConnection& connection, uint16_t method,
                        const std::vector<wire::CallValue>& args, wire::Reply* reply) = 0;

  // The object that serves interface `iid` (possibly this one), or null.
  virtual std::shared_ptr<RemoteObject> query(const RuxUuid& iid) = 0;

  // Subscribes the peer to the outgoing interface `eventIid` of the object, on a worker of the
  // connection; its events go out through connection.events() under `cookie`. HQ_OK with
  // *subscription; any other status answers the advise as an error frame.
  virtual Status advise(RemoteConnection& connection, const RuxUuid& eventIid, uint32_t cookie,
                        std::unique_ptr<RemoteSubscription>* subscription) {
    (void)connection;
    (void)eventIid;
    (void)cookie;
    (void)subscription;
    return HQ_E_NOT_SUPPORTED;
  }
};

}  // namespace hq::transport
