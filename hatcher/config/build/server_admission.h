// The admission of a server definition: whether this hatcher serves it, on which port or queue,
// and the parse that makes its ServerDef.
#pragma once

#include <cstdint>

#include "hq/status.h"
#include "hq/status_sink.h"
#include "runtime/options/typed_option_set.h"

namespace hq {

struct HatcherConfig;
struct ServerDef;

// Admits one server group (kind 18). names are the logical names the hatcher serves. The build
// passes no inOut and update 0; the refresh of one application server passes inOut (holding the
// ServerDef to update, with update 1). A definition this hatcher does not serve is logged and
// skipped: 0, or HQ_E_INVALID_ARG for an update. A port opened here for a definition that is then
// not admitted is closed again unless something else is served on it. Other failures end the
// caller's work.
Status shtcServerDefAdmit(HatcherConfig* config, const TypedOptionGroup* group, int32_t nameCount,
                          TypedValue** names, ServerDef** inOut, uint8_t update, StatusSink* sink);

}  // namespace hq
