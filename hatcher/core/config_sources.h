// What the load needs of the configuration sources and the build, declared here until the
// folders that make them publish their own declarations.
#pragma once

#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct HatcherConfig;

Status shtcConfigBuild(HatcherConfig* config, StatusSink* sink);
void shtcConfigPostLoad(HatcherConfig* config);

}  // namespace hq
