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
};

}  // namespace hq::transport
