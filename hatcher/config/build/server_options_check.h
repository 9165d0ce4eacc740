// The check of a server definition's server options (ObjectServerParms) by name.
#pragma once

#include "hq/status.h"

namespace hq {

struct HatcherConfig;
struct ServerDef;

// Every option name must be a known server option that a definition may give; each one that is
// not is logged (SHTC_MSG_SERVERDEF_250 unknown, SHTC_MSG_SERVERDEF_24E not allowed). 0 when all
// pass, HQ_E_SERVER_OPTIONS_REFUSED when one did not, the tokenizer's status (logged with
// SHTC_MSG_SERVERDEF_24F) when the text cannot be split. The text itself is left as it is.
Status shtcServerOptionsCheck(HatcherConfig* config, const ServerDef* def);

}  // namespace hq
