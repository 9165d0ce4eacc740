// What the metadata interface calls the metadata server's methods through: the runtime's own
// connection to it, or a peer that relays its own.
#pragma once

#include <string_view>
#include <vector>

#include "hq/status.h"
#include "platform/rux/transport/class_proxy.h"

namespace hq::rux {

class MetadataCaller {
 public:
  virtual ~MetadataCaller() = default;
  // Calls the metadata server's method `name` ("GetMetadataObjects") with its inputs in
  // declaration order. HQ_OK: *result holds the method's status and outputs; otherwise why no
  // answer came.
  virtual Status call(std::string_view name, std::vector<wire::WireData> inputs,
                      transport::ProxyResult* result) = 0;
};

}  // namespace hq::rux
