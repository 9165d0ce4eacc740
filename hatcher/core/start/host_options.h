// The host options of a load: the names the hatcher's host is known by, published for the
// host-name matching of other modules and handed to the server runtime.
#pragma once

#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct HatcherState;

// Sets "srvhatch.dnsmatch", "srvhatch.dnsfqhn" or "srvhatch.hostknownby" and the server runtime's
// host aliases and DNS name as the state's DNS name, host-known-by flag and host name ask. A
// failing call is posted to sink and returned.
Status shtcHostOptionsPublish(HatcherState* state, StatusSink* sink);

}  // namespace hq
