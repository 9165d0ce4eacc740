// The connections of a server definition: authentication domain and encryption rules from its
// Bridge connections, one port slot (with its lock and listener) per MultiBridge connection.
#pragma once

#include <cstdint>

#include "hatcher/config/build/config_attribute_ids.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct HatcherConfig;
struct ServerDef;
struct TypedOption;

// Reads the connections refOption (a TCPIPConnectionRefID) refers to. The caller sets *ok to 1;
// it becomes 0 when the definition must be refused. The status is 0 unless memory ran out
// (HQ_E_NOMEM) or a listener could not be made (SHTC_E_LISTENER_FAILED).
Status shtcServerDefPorts(HatcherConfig* config, ServerDef* def, const TypedOption* refOption,
                          uint8_t update, uint8_t noListen, uint8_t* ok, StatusSink* sink);

}  // namespace hq
