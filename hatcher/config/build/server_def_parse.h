// The server definition parse: one server group of the configuration turned into a ServerDef, or
// an existing ServerDef brought up to date from its changed group.
#pragma once

#include <cstdint>

#include "hq/status.h"
#include "hq/status_sink.h"
#include "runtime/options/typed_option_set.h"

namespace hq {

struct HatcherConfig;
struct ListenPort;
struct ServerDef;

// Locale index of a launch command without a locale.
inline constexpr int32_t SHTC_NO_LOCALE_INDEX = -1;

// Reads group into *inout (none: a new ServerDef). port, when given, is a port the record is not
// yet on; the parse links it there. A definition the parse does not accept is logged and given up:
// a new record is destroyed (inout none, status 0) and leaves the port alone, so that the caller
// decides about a port it opened for it; an updated record is kept and the status in hand comes
// back. Other statuses (no memory, a failed connection reading or credential, no port lock) end
// the caller's work; whenever the record was destroyed inout is none.
Status shtcServerDefParse(HatcherConfig* config, ListenPort* port, const TypedOptionGroup* group,
                          const TypedOption* nameOption, int32_t localeIndex, ServerDef** inout, uint8_t update,
                          uint8_t noListen, StatusSink* sink);

}  // namespace hq
