// The LDAP configuration source: the Server Hatcher's own entry, the Bridge servers of this
// machine and the logins they name, read from a directory through hqeldap into a TypedOptionSet
// for the build.
#pragma once

#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct HatcherConfig;

// The load driver's entry. On success the state's pending definitions hold the new set and its
// group count; on failure they are left as they were.
Status shtcLdapLoad(HatcherConfig* config, StatusSink* statusSink);

}  // namespace hq
