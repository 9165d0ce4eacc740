// The logical server of a server definition: found among the configuration's logical servers or
// made from the logical server object the reference carries, with its application-server context.
#pragma once

#include <cstdint>

#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct HatcherConfig;
struct ServerDef;
struct TypedOption;

// The class identifier of pooled workspaces: a logical server of this class is pooled.
inline constexpr char16_t SHTC_POOLED_WORKSPACE_CLASS[] = u"620963EE-32BF-4128-BF5F-4B0DF8FF90EB";

// Adds def to the logical server refOption (a LogicalServerRefID) names. The caller sets *ok to
// 1; it becomes 0 when the server must be refused. A failure after the logical server was in hand
// returns its status; a logical server this call made is then destroyed and leaves the
// configuration.
Status shtcServerDefLogicalServer(HatcherConfig* config, ServerDef* def, const TypedOption* refOption,
                                  uint8_t update, uint8_t* ok, StatusSink* sink);

}  // namespace hq
