// The choice of the definition that describes this Server Hatcher on this machine.
#pragma once

#include "hq/status.h"
#include "hq/status_sink.h"
#include "runtime/options/typed_option_set.h"

namespace hq {

struct HatcherConfig;

// The first hatcher group (kind 11, in definition order) whose name passes the configured name
// and whose host option names this machine. Candidates on other machines are logged (WARN
// 0x80bfc22a). None: 0x80bfc22d when a name is configured, else 0x80bfc22c, posted to sink.
Status shtcOwnDefinitionSelect(HatcherConfig* config, StatusSink* sink, TypedOptionGroup** out);

}  // namespace hq
