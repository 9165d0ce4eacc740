// The configuration build: from the loaded definitions to a configuration this hatcher serves.
#pragma once

#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct HatcherConfig;

// Chooses the hatcher's own definition, reads its settings, loads the listener and server-runtime
// extensions when the hosting program has not, opens the hatcher's own ports and admits every
// server definition meant for it. On failure the record is left partly filled for the load to
// tear down; the failure is posted with SHTC_MSG_SRVUPDATE_223.
Status shtcConfigBuild(HatcherConfig* config, StatusSink* sink);

// After a load: logical servers left without servers leave the configuration, and pooled ones
// without a port bank become unusable.
void shtcConfigPostLoad(HatcherConfig* config);

}  // namespace hq
